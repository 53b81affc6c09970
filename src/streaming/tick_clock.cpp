#include "streaming/tick_clock.h"

#include "streaming/processor_counter.h"

namespace {

// Below this the performance counter's resolution (100 ns on Windows and under Wine) weighs more
// than a few parts in a hundred thousand.
constexpr LONGLONG kLeastSpanMs = 5;
// Readings taken for one: the one least spread by the thread being held off the processor wins.
constexpr int kReadingTries = 5;

LONGLONG performanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

}  // namespace

TickClock::Source TickClock::preferredSource() {
  return processor_counter::isSteady() ? Source::processorCounter : Source::performanceCounter;
}

TickClock::TickClock(Source source) : source_(source) {
  QueryPerformanceFrequency(&counterFrequency_);
  made_ = readBoth();
  if (source_ == Source::performanceCounter) {
    ticksPerSecond_.store(static_cast<double>(counterFrequency_.QuadPart));
  } else if (const uint64_t stated = processor_counter::statedTicksPerSecond()) {
    ticksPerSecond_.store(static_cast<double>(stated));
  }
}

TickClock::Reading TickClock::readBoth() {
  Reading best{};
  uint64_t bestSpread = UINT64_MAX;
  for (int attempt = 0; attempt < kReadingTries; ++attempt) {
    const uint64_t before = processor_counter::read();
    const LONGLONG counter = performanceCounter();
    const uint64_t after = processor_counter::read();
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
  if (source_ == Source::processorCounter) return processor_counter::read();
  return static_cast<uint64_t>(performanceCounter());
}
