#include "streaming/sample_clock.h"

#include <mmsystem.h>

#include "driver/asio_quorvex.h"

namespace {

constexpr double kTwoToThe32 = 4294967296.0;
constexpr double kNanosecondsPerMillisecond = 1000000.0;
constexpr double kTimeCodeLeadSeconds = 600.0;

// A double taken as an integer the way the ASIO records want it: truncated toward zero to 64
// bits, of which the low 32 are kept.
unsigned long low32Of(double value) { return static_cast<uint32_t>(static_cast<int64_t>(value)); }

// Splits a whole value into the hi and lo halves of an ASIO record.
template <typename Record>
Record splitHiLo(double value) {
  if (value < kTwoToThe32) return {0, low32Of(value)};
  unsigned long hi = low32Of(value / kTwoToThe32);
  return {hi, low32Of(value - static_cast<double>(hi) * kTwoToThe32)};
}

}  // namespace

ASIOSamples samplesOf(double frames) { return splitHiLo<ASIOSamples>(frames); }

ASIOTimeStamp timeStampOfMilliseconds(DWORD milliseconds) {
  return splitHiLo<ASIOTimeStamp>(static_cast<double>(milliseconds) * kNanosecondsPerMillisecond);
}

void stampSystemTime(AtomicTimeStamp* stamp) {
  ASIOTimeStamp now = timeStampOfMilliseconds(timeGetTime());
  stamp->hi = now.hi;
  stamp->lo = now.lo;
}

ASIOSamples timeCodeSamplesOf(double sampleRate, const ASIOSamples& samplePosition) {
  uint32_t lead = low32Of(sampleRate * kTimeCodeLeadSeconds);
  return {0, static_cast<uint32_t>(samplePosition.lo) + lead};
}
