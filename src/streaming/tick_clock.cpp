#include "streaming/tick_clock.h"

#include <cpuid.h>
#include <x86intrin.h>

namespace {

// Below this the performance counter's resolution (100 ns on Windows and under Wine) weighs more
// than a few parts in a hundred thousand.
constexpr LONGLONG kLeastSpanMs = 5;
// Readings taken for one: the one least spread by the thread being held off the processor wins.
constexpr int kReadingTries = 5;
// The invariant time-stamp counter flag: CPUID leaf 0x80000007, EDX bit 8.
constexpr unsigned kAdvancedPowerLeaf = 0x80000007;
constexpr unsigned kInvariantCounterBit = 1u << 8;

LONGLONG performanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

}  // namespace

TickClock::Source TickClock::preferredSource() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid fails for a leaf above the processor's highest extended leaf.
  if (__get_cpuid(kAdvancedPowerLeaf, &eax, &ebx, &ecx, &edx) && (edx & kInvariantCounterBit)) {
    return Source::timeStampCounter;
  }
  return Source::performanceCounter;
}

TickClock::TickClock(Source source) : source_(source) {
  QueryPerformanceFrequency(&counterFrequency_);
  made_ = readBoth();
  if (source_ == Source::performanceCounter) {
    ticksPerSecond_.store(static_cast<double>(counterFrequency_.QuadPart));
  }
}

TickClock::Reading TickClock::readBoth() {
  Reading best{};
  uint64_t bestSpread = UINT64_MAX;
  for (int attempt = 0; attempt < kReadingTries; ++attempt) {
    const uint64_t before = __rdtsc();
    const LONGLONG counter = performanceCounter();
    const uint64_t after = __rdtsc();
    if (after - before < bestSpread) {
      bestSpread = after - before;
      best = {before + (after - before) / 2, counter};
    }
  }
  return best;
}

void TickClock::calibrate() {
  if (ticksPerSecond() != 0) return;
  const LONGLONG leastSpan = counterFrequency_.QuadPart * kLeastSpanMs / 1000;
  Reading now = readBoth();
  while (now.counter - made_.counter < leastSpan) {
    Sleep(1);
    now = readBoth();
  }
  ticksPerSecond_.store(static_cast<double>(now.stamp - made_.stamp) *
                        static_cast<double>(counterFrequency_.QuadPart) /
                        static_cast<double>(now.counter - made_.counter));
}

uint64_t TickClock::now() const {
  if (source_ == Source::timeStampCounter) return __rdtsc();
  return static_cast<uint64_t>(performanceCounter());
}
