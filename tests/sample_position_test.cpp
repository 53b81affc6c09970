// The sample position against the device's own count of halves: a host that syncs video, MIDI or
// a second device to getSamplePosition finds in it every half the simulated device finished,
// each once, whatever the device's bursts, a stall, or a host that is slow now and then.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/streaming_fixture.h"

namespace {

constexpr long kFastFrames = 64;  // 1.33 ms at the simulated 48000 Hz
// The driver counts by its own reading of the time, a little past the clock's count; and a burst
// of 64 signals, each a call into the system, takes most of a period to arrive under Wine, so
// that its last signals may be taken for new halves within the periods after it.
constexpr long kAheadAllowed = 4;
// The clock's count is read in the callback, after the driver's wake-up: a thread held off the
// processor between the two finds the clock on by then. The last switches must catch up, to a
// few halves: a clock thread held off the processor between the two signals of a late pass
// gives two lone signals, each one half (measured: up to 8 behind with the whole suite running
// beside it on 15 processors).
constexpr long kBehindAllowed = 10;
constexpr long kTailSwitches = 50;

// Spins for `ms` on the audio thread, as a host whose processing overran.
void busyFor(double ms) {
  LARGE_INTEGER frequency, begin, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  do {
    QueryPerformanceCounter(&now);
  } while (1000.0 * static_cast<double>(now.QuadPart - begin.QuadPart) <
           ms * static_cast<double>(frequency.QuadPart));
}

class SamplePositionTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    clockCounts.assign(StreamingHost::kCapacity, 0);
    host->onSwitch = [this](long number, long) {
      // The device's count as the host's callback sees it, beside the position the host read.
      clockCounts[static_cast<size_t>(number)] = clock.halvesByItsClock();
      if (slowEvery > 0 && number % slowEvery == slowEvery - 1) busyFor(2 * periodMs);
    };
  }

  // The position in halves at switch n.
  long positionHalves(long n) const {
    return static_cast<long>(host->switchAt(n).position.lo / static_cast<unsigned long>(frames));
  }

  // Every switch's position against the device's count at that switch, from `first` to before
  // `last`; the worst is named.
  void expectPositionsFollowTheClock(long first, long last) const {
    long worstAhead = 0, aheadAt = -1;
    long leastBehindInTail = LONG_MAX;
    for (long n = first; n < last; ++n) {
      const long difference = positionHalves(n) - clockCounts[static_cast<size_t>(n)];
      if (difference > worstAhead) {
        worstAhead = difference;
        aheadAt = n;
      }
      if (n >= last - kTailSwitches) leastBehindInTail = std::min(leastBehindInTail, -difference);
    }
    EXPECT_LE(worstAhead, kAheadAllowed) << "halves ahead of the device at switch " << aheadAt;
    EXPECT_LE(leastBehindInTail, kBehindAllowed)
        << "halves behind the device over the last " << kTailSwitches << " switches";
  }

  long frames = kFastFrames;
  double periodMs = 0;
  long slowEvery = 0;  // every n-th callback takes two periods; 0: none
  std::vector<long> clockCounts;
};

struct FaultCase {
  const char* name;
  long burstEvery;
  long burstSize;
  long slowEvery;
};

class SamplePositionFaultTest : public SamplePositionTest,
                                public ::testing::WithParamInterface<FaultCase> {};

// Bursts (the device holds halves back and signals them within microseconds), and a host whose
// callback takes two periods now and then: at every switch the position is the device's count.
TEST_P(SamplePositionFaultTest, EverySwitchsPositionIsTheDevicesCount) {
  const FaultCase& c = GetParam();
  clock.setBurst(c.burstEvery, c.burstSize);
  slowEvery = c.slowEvery;
  periodMs = 1000.0 * static_cast<double>(frames) / 48000.0;
  ASSERT_EQ(createBuffersAndStart(true, frames), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(900, 10000));
  ASSERT_EQ(driver->stop(), ASE_OK);
  const long switches = std::min(host->switchCount(), StreamingHost::kCapacity);
  if (c.burstEvery > 0) {
    EXPECT_GE(clock.burstsSignalled(), 4) << "bursts the device made";
  }
  expectPositionsFollowTheClock(0, switches);
  // The time-info record carries the same position.
  const StreamingHost::Switch& last = host->switchAt(switches - 1);
  EXPECT_EQ(last.recordPosition.lo, last.position.lo);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         SamplePositionFaultTest,
                         ::testing::Values(FaultCase{"NoFault", 0, 0, 0},
                                           FaultCase{"BurstsOfTwoEvery50", 50, 2, 0},
                                           FaultCase{"BurstsOfThreeEvery8", 8, 3, 0},
                                           FaultCase{"BurstsOfTenEvery20", 20, 10, 0},
                                           FaultCase{"BurstsOf64Every100", 100, 64, 0},
                                           FaultCase{"ACallbackOfTwoPeriodsEvery25", 0, 0, 25},
                                           FaultCase{"BurstsAndSlowCallbacks", 20, 10, 7}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// A stall: the position stays at the device's last half, getSamplePosition answers ASE_OK with
// it throughout, and once the device is back the host's restart counts from zero again, with the
// device.
TEST_F(SamplePositionTest, AStallAndItsEnd) {
  constexpr long kHalvesBeforeStall = 40;
  clock.setStallAfterHalves(kHalvesBeforeStall);
  clock.setReturnAfterMs(200);
  periodMs = 1000.0 * static_cast<double>(frames) / 48000.0;
  ASSERT_EQ(createBuffersAndStart(false, frames), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, 1, 3000)) << "no reset request";
  const long stalled = host->switchCount();
  ASSERT_GT(stalled, 0);
  // Within a couple of buffers: a wake-up late enough to find both events set counts by the
  // time, and cannot tell a device that stopped just then from one whose signals merged.
  EXPECT_NEAR(positionHalves(stalled - 1), kHalvesBeforeStall, 4);
  expectPositionsFollowTheClock(0, stalled);
  ASIOSamples position{0xdeadbeef, 0xdeadbeef};
  ASIOTimeStamp stamp{0xdeadbeef, 0xdeadbeef};
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(position.lo, host->switchAt(stalled - 1).position.lo);
  EXPECT_EQ(stamp.lo, host->switchAt(stalled - 1).stamp.lo);

  // The host's answer, once the device is back: a stream of its own, counted from its start.
  clock.setStallAfterHalves(0);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  ASSERT_TRUE(waitUntil([&] { return !clock.hung(); }, 3000)) << "the device never came back";
  ASSERT_EQ(createBuffersAndStart(false, frames), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(stalled + 300));
  ASSERT_EQ(driver->stop(), ASE_OK);
  const long switches = std::min(host->switchCount(), StreamingHost::kCapacity);
  EXPECT_LE(positionHalves(stalled), 1 + kAheadAllowed) << "the restart's first switch";
  expectPositionsFollowTheClock(stalled, switches);
}

}  // namespace
