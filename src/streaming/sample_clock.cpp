#include "streaming/sample_clock.h"

#include <mmsystem.h>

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

ASIOSamples timeCodeSamplesOf(double sampleRate, const ASIOSamples& samplePosition) {
  uint32_t lead = low32Of(sampleRate * kTimeCodeLeadSeconds);
  return {0, static_cast<uint32_t>(samplePosition.lo) + lead};
}

void SampleClock::restart() {
  positionSequence.beginWrite();
  samplePosition = 0.0;
  stampHi = 0;
  stampLo = 0;
  // Inside the write, so that a switch written after it is known as the first.
  switches_ = 0;
  positionSequence.endWrite();
  currentHalf_ = 0;
}

bool SampleClock::advance(long half, long frames, uint32_t lostHalves) {
  currentHalf_.store(half, std::memory_order_relaxed);
  if (!positionSequence.tryBeginWrite()) return false;
  // Halves lost are counted from a switch of this run: a wake-up that began before the restart
  // judged them by the run before.
  if (switches_.load(std::memory_order_relaxed) == 0) lostHalves = 0;
  const ASIOTimeStamp now = timeStampOfMilliseconds(timeGetTime());
  stampHi.store(now.hi, std::memory_order_relaxed);
  stampLo.store(now.lo, std::memory_order_relaxed);
  samplePosition.store(samplePosition.load(std::memory_order_relaxed) +
                           static_cast<double>(frames) * (1.0 + lostHalves),
                       std::memory_order_relaxed);
  positionSequence.endWrite();
  switches_.fetch_add(1, std::memory_order_relaxed);
  if (lostHalves) lostHalves_.fetch_add(lostHalves, std::memory_order_relaxed);
  return true;
}

void SampleClock::read(ASIOSamples* position, ASIOTimeStamp* stamp) const {
  ASIOTimeStamp latest;
  double frames;
  positionSequence.read([&] {
    latest.hi = stampHi.load(std::memory_order_relaxed);
    latest.lo = stampLo.load(std::memory_order_relaxed);
    frames = samplePosition.load(std::memory_order_relaxed);
  });
  *stamp = latest;
  *position = samplesOf(frames);
}
