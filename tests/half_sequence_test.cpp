// Which half a wake-up of the audio thread hands the host, and the halves it counts as lost, for
// each way the two auto-reset events can be found after an on-time or a late wake-up.
#include "streaming/half_sequence.h"

#include <gtest/gtest.h>

namespace {

struct HalfCase {
  const char* name;
  bool first;
  long last;
  long signalled;
  bool otherSignalled;
  double periods;
  uint32_t credit;
  HalfDecision expected;
};

TEST(HalfSequenceTest, TheHalfDueNowAndTheHalvesLostMeanwhile) {
  const HalfCase cases[] = {
      {"first after start", true, 0, 0, false, 0.0, 0, {true, 0, 0, 0}},
      {"first after start is any half", true, 0, 1, false, 7.0, 3, {true, 1, 0, 0}},
      {"on time", false, 0, 1, false, 1.0, 0, {true, 1, 0, 0}},
      {"early by jitter", false, 1, 0, false, 0.3, 0, {true, 0, 0, 0}},
      {"late, but within the limit", false, 0, 1, false, 1.4, 0, {true, 1, 0, 0}},
      // The other half's signal collapsed into this one: one half went unseen.
      {"same half, two periods on", false, 0, 0, false, 2.0, 0, {true, 0, 1, 1}},
      {"same half, on time: at least one lost", false, 0, 0, false, 1.2, 0, {true, 0, 1, 0}},
      // The hardware cannot finish the same half twice in less than a period.
      {"same half again at once", false, 1, 1, false, 0.1, 0, {false, 1, 0, 0}},
      // Only its own event set, three periods on: the two halves between are counted, and their
      // signals, if they come at once, are taken as counted.
      {"three periods, one event", false, 0, 1, false, 3.1, 0, {true, 1, 2, 2}},
      {"a counted half's signal", false, 1, 0, false, 0.01, 2, {false, 1, 0, 1}},
      {"the last counted half's signal", false, 1, 1, false, 0.02, 1, {false, 1, 0, 0}},
      {"the next half after a catch-up", false, 1, 0, false, 0.9, 1, {true, 0, 0, 0}},
      {"four periods by the time: odd count wins", false, 0, 1, false, 3.8, 0, {true, 1, 2, 2}},
      {"five periods", false, 1, 0, false, 4.6, 0, {true, 0, 4, 4}},
      // Both events set after a late wake-up: the older half is stale; the count of periods
      // names the half that is due.
      {"both set, two periods: the same half is due", false, 0, 1, true, 2.0, 0, {true, 0, 1, 0}},
      {"both set, three periods", false, 0, 1, true, 2.9, 0, {true, 1, 2, 0}},
      {"both set, four periods, woken by the other", false, 1, 1, true, 4.2, 0, {true, 1, 3, 0}},
  };
  for (const HalfCase& c : cases) {
    const HalfDecision got =
        decideHalf(c.first, c.last, c.signalled, c.otherSignalled, c.periods, c.credit);
    EXPECT_EQ(got.deliver, c.expected.deliver) << c.name;
    EXPECT_EQ(got.half, c.expected.half) << c.name;
    EXPECT_EQ(got.lost, c.expected.lost) << c.name;
    EXPECT_EQ(got.credit, c.expected.credit) << c.name;
  }
}

}  // namespace
