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
  HalfDecision expected;
};

TEST(HalfSequenceTest, TheHalfDueNowAndTheHalvesLostMeanwhile) {
  const HalfCase cases[] = {
      {"first after start", true, 0, 0, false, 0.0, {true, 0, 0}},
      {"first after start is any half", true, 0, 1, false, 7.0, {true, 1, 0}},
      {"on time", false, 0, 1, false, 1.0, {true, 1, 0}},
      {"early by jitter", false, 1, 0, false, 0.3, {true, 0, 0}},
      {"late, its own event alone", false, 0, 1, false, 2.6, {true, 1, 0}},
      // The hardware never finishes the same half twice in a row: a leftover.
      {"the same half again at once", false, 1, 1, false, 0.1, {false, 1, 0}},
      {"the same half again, late", false, 0, 0, false, 2.2, {false, 0, 0}},
      // Both events set after a late wake-up: the one the wait gave is the older half; the count
      // of periods names the half that is due.
      {"both set, two periods: the other half is due", false, 0, 1, true, 2.0, {true, 0, 1}},
      {"both set, under two periods: still two halves", false, 0, 1, true, 1.6, {true, 0, 1}},
      {"both set, three periods", false, 0, 1, true, 2.9, {true, 1, 2}},
      {"both set, four periods", false, 1, 0, true, 4.2, {true, 1, 3}},
  };
  for (const HalfCase& c : cases) {
    const HalfDecision got = decideHalf(c.first, c.last, c.signalled, c.otherSignalled, c.periods);
    EXPECT_EQ(got.deliver, c.expected.deliver) << c.name;
    EXPECT_EQ(got.half, c.expected.half) << c.name;
    EXPECT_EQ(got.lost, c.expected.lost) << c.name;
  }
}

}  // namespace
