// Which half a wake-up of the audio thread hands the host, and the halves it counts as lost, for
// the ways the device's signals reach a thread that wakes on time or late: each half the device
// produced is counted once, bursts and merged signals included.
#include "streaming/half_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A wake-up, in periods since the start (one tick a period).
struct Wake {
  long signalled;
  bool otherSignalled;
  double at;
  HalfDecision expected;
  bool afterStall = false;
};

struct Scenario {
  const char* name;
  std::vector<Wake> wakes;
};

constexpr HalfDecision kDropped = {false, 0, 0};

TEST(HalfTimelineTest, CountsEachHalfTheDeviceProducedOnce) {
  const Scenario scenarios[] = {
      {"on time",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.05, {true, 1, 0}},
        {0, false, 3.0, {true, 0, 0}}}},
      {"the first half is any half",
       {{1, false, 1.0, {true, 1, 0}}, {0, false, 2.0, {true, 0, 0}}}},
      // Signals faster than the period (a device driven by hand) are halves, in turn.
      {"signals in turn, faster than the period",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 1.2, {true, 1, 0}},
        {0, false, 1.3, {true, 0, 0}}}},
      // A lone first signal is the stream's first half, however long after the start.
      {"a first signal alone, late",
       {{0, false, 5.2, {true, 0, 0}}, {1, false, 6.0, {true, 1, 0}}}},
      // The first wake-up was late: the next half comes early by the timeline, and is one.
      {"early by the first wake-up's lateness",
       {{0, false, 1.45, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, false, 3.0, {true, 0, 0}}}},
      {"a leftover of the half just handed over",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {1, false, 2.1, kDropped},
        {0, false, 3.0, {true, 0, 0}}}},
      // Both events set: the time counts, up to the half that is done (half 5 is not, at 4.6).
      {"late, both set",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, true, 4.6, {true, 1, 1}},
        {0, false, 5.0, {true, 0, 0}},
        {1, false, 6.0, {true, 1, 0}}}},
      {"a callback that took two periods",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, true, 4.1, {true, 1, 1}},
        {0, false, 5.0, {true, 0, 0}}}},
      // Halves 3 to 5 held back and signalled with 6, within microseconds: the first wake-up
      // counts the burst by the time, and its other signals are halves counted already.
      {"a burst of four, its first signal alone",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, false, 6.0, {true, 0, 0}},
        {1, true, 6.0001, {true, 1, 2}},
        {1, false, 6.0003, kDropped},
        {0, false, 7.0, {true, 0, 0}}}},
      {"a burst of four, found whole",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, true, 6.0, {true, 1, 3}},
        {0, false, 6.0002, kDropped},
        {1, false, 6.0003, kDropped},
        {0, false, 7.0, {true, 0, 0}}}},
      // A burst whose signals take most of a period to come.
      {"a burst signalled slowly",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, true, 6.0, {true, 1, 3}},
        {1, false, 6.3, kDropped},
        {0, false, 6.6, kDropped},
        {1, false, 6.7, kDropped},
        {0, false, 7.05, {true, 0, 0}},
        {1, false, 8.0, {true, 1, 0}}}},
      // A clock thread held off the processor finishes halves 3 to 6 when it runs again, and
      // signals the latest two.
      {"a late clock's two latest signals",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, true, 6.3, {true, 1, 3}},
        {1, false, 6.3001, kDropped},
        {0, false, 7.0, {true, 0, 0}}}},
      // A device back from a stall that the host was told of produced nothing meanwhile.
      {"a stall's end",
       {{0, false, 1.0, {true, 0, 0}},
        {1, false, 2.0, {true, 1, 0}},
        {0, false, 500.0, {true, 0, 0}, true},
        {1, false, 501.0, {true, 1, 0}},
        {0, false, 502.0, {true, 0, 0}}}},
  };
  for (const Scenario& scenario : scenarios) {
    HalfTimeline timeline;
    timeline.restart(0.0);
    for (size_t i = 0; i < scenario.wakes.size(); ++i) {
      const Wake& wake = scenario.wakes[i];
      const HalfDecision got =
          timeline.onWake(wake.signalled, wake.otherSignalled, wake.at, 1.0, wake.afterStall);
      const std::string where = std::string(scenario.name) + ", wake-up " + std::to_string(i);
      EXPECT_EQ(got.deliver, wake.expected.deliver) << where;
      if (!got.deliver || !wake.expected.deliver) continue;
      EXPECT_EQ(got.half, wake.expected.half) << where;
      EXPECT_EQ(got.lost, wake.expected.lost) << where;
    }
  }
}

// A device whose crystal runs slower or faster than the machine's clock (or a clock rate
// measured a little off), woken with jitter: every signal is a half, and none is counted twice.
TEST(HalfTimelineTest, FollowsADeviceSlowerOrFasterThanTheMachinesClock) {
  for (const double devicePeriod : {0.9995, 1.0, 1.0005}) {
    HalfTimeline timeline;
    timeline.restart(0.0);
    long delivered = 0;
    uint32_t lost = 0;
    long half = 0;
    constexpr long kHalves = 20000;
    for (long n = 1; n <= kHalves; ++n) {
      const double jitter = (n * 7919 % 31) / 100.0;  // 0 to 0.3 periods late
      const HalfDecision got = timeline.onWake(half, false, n * devicePeriod + jitter, 1.0, false);
      half = 1 - half;
      if (!got.deliver) continue;
      ++delivered;
      lost += got.lost;
    }
    EXPECT_EQ(delivered, kHalves) << "device period " << devicePeriod;
    EXPECT_EQ(lost, 0u) << "device period " << devicePeriod;
  }
}

TEST(HalfTimelineTest, WithoutAPeriodTheAlternationAloneCounts) {
  HalfTimeline timeline;
  timeline.restart(0.0);
  EXPECT_TRUE(timeline.onWake(0, false, 1.0, 0.0, false).deliver);
  EXPECT_FALSE(timeline.onWake(0, false, 2.0, 0.0, false).deliver);
  const HalfDecision next = timeline.onWake(1, false, 300.0, 0.0, false);
  EXPECT_TRUE(next.deliver);
  EXPECT_EQ(next.half, 1);
  EXPECT_EQ(next.lost, 0u);
}

}  // namespace
