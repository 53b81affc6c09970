// The audio thread's tick clock against the performance counter: its rate, measured once, gives
// the same spans as the performance counter does, from either source.
#include "streaming/tick_clock.h"

#include <gtest/gtest.h>

#include "streaming/processor_counter.h"

namespace {

double performanceSeconds(LONGLONG begin, LONGLONG end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end - begin) / static_cast<double>(frequency.QuadPart);
}

LONGLONG performanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// A span of about 60 ms timed by both clocks. A thread held off the processor between the two
// reads on either side moves them apart by its time off; 2 ms covers a busy machine's.
void expectSameSpanAsPerformanceCounter(const TickClock& clock, const char* source) {
  const uint64_t tickBegin = clock.now();
  const LONGLONG counterBegin = performanceCounter();
  Sleep(60);
  const uint64_t tickEnd = clock.now();
  const LONGLONG counterEnd = performanceCounter();
  const double tickSeconds = static_cast<double>(tickEnd - tickBegin) / clock.ticksPerSecond();
  EXPECT_NEAR(tickSeconds, performanceSeconds(counterBegin, counterEnd), 0.002)
      << source << ": " << clock.ticksPerSecond() << " ticks per second";
}

TEST(TickClockTest, CalibratedSpansMatchThePerformanceCounterFromEitherSource) {
  struct SourceCase {
    const char* name;
    TickClock::Source source;
  };
  const SourceCase cases[] = {
      {"processor counter", TickClock::Source::processorCounter},
      {"performance counter", TickClock::Source::performanceCounter},
  };
  for (const SourceCase& c : cases) {
    // Read only where it is steady: elsewhere its rate may change.
    if (c.source == TickClock::Source::processorCounter &&
        TickClock::preferredSource() != TickClock::Source::processorCounter) {
      continue;
    }
    TickClock clock(c.source);
    Sleep(20);
    clock.calibrate();
    expectSameSpanAsPerformanceCounter(clock, c.name);
  }
}

TEST(TickClockTest, OnlyACounterOfUnstatedRateWaitsForItsRateToBeMeasured) {
  // The performance counter's rate is known from the start, and so is a processor counter's
  // that the processor states (ARM64's CNTFRQ_EL0).
  TickClock fallback(TickClock::Source::performanceCounter);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  EXPECT_EQ(fallback.ticksPerSecond(), static_cast<double>(frequency.QuadPart));
  if (TickClock::preferredSource() != TickClock::Source::processorCounter) {
    GTEST_SKIP() << "the processor's counter is not steady here (no invariant time-stamp counter)";
  }
  TickClock preferred;
  EXPECT_EQ(preferred.ticksPerSecond(),
            static_cast<double>(processor_counter::statedTicksPerSecond()))
      << "before calibrate(): the stated rate, or 0 for one still to measure";
}

TEST(TickClockTest, ACalibrationRightAfterMakingWaitsOutTheLeastSpanAndHappensOnce) {
  if (TickClock::preferredSource() != TickClock::Source::processorCounter) {
    GTEST_SKIP() << "the processor's counter is not steady here (no invariant time-stamp counter)";
  }
  if (processor_counter::statedTicksPerSecond() != 0) {
    GTEST_SKIP() << "the processor states its counter's rate (CNTFRQ_EL0): nothing to calibrate";
  }
  const LONGLONG begin = performanceCounter();
  TickClock clock;
  clock.calibrate();
  const double waited = performanceSeconds(begin, performanceCounter());
  EXPECT_GE(waited, 0.005);
  EXPECT_LT(waited, 0.100);
  const double rate = clock.ticksPerSecond();
  Sleep(10);
  clock.calibrate();
  EXPECT_EQ(clock.ticksPerSecond(), rate) << "a second calibrate() measured again";
  expectSameSpanAsPerformanceCounter(clock, "processor counter");
}

}  // namespace
