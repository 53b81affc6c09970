// asioprobe's stream figures: the callback periods and the judgement of the halves' order from
// the half index and the sample position (their summary is tests/report_summary_test.cpp's).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "statistics.h"

namespace {

TEST(ProbeSummary, PeriodsAreTheGapsBetweenSwitchesInMilliseconds) {
  std::vector<SwitchRecord> records(4);
  records[0].ticks = 1000;
  records[1].ticks = 1500;
  records[2].ticks = 2500;
  records[3].ticks = 2600;
  EXPECT_EQ(callbackPeriodsMs(records.data(), records.size(), 100000),
            (std::vector<double>{5.0, 10.0, 1.0}));
  EXPECT_TRUE(callbackPeriodsMs(records.data(), 1, 100000).empty());
  EXPECT_TRUE(callbackPeriodsMs(records.data(), records.size(), 0).empty());
}

// A sequence written as "half@position" items, "half@-" for a switch without a position.
std::vector<SwitchRecord> sequence(const std::string& text) {
  std::vector<SwitchRecord> records;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    size_t at = item.find('@');
    SwitchRecord record;
    record.half = std::stol(item.substr(0, at));
    std::string position = item.substr(at + 1);
    record.positionValid = position != "-";
    record.samplePosition = record.positionValid ? std::stoll(position) : 0;
    records.push_back(record);
  }
  return records;
}

std::string judged(const HalfSequence& h) {
  return "switches " + std::to_string(h.switches) + ", in order " + std::to_string(h.inOrder) +
         ", missed " + std::to_string(h.missedHalves) + ", repeated " +
         std::to_string(h.repeatedHalves) + ", out of order " + std::to_string(h.outOfOrder) +
         ", irregular " + std::to_string(h.irregularPositions) + ", without position " +
         std::to_string(h.withoutPosition);
}

TEST(ProbeHalfSequence, JudgesEachSwitchAgainstTheOneBefore) {
  const struct {
    const char* records;
    const char* expected;
    bool clean;
  } cases[] = {
      {"",
       "switches 0, in order 0, missed 0, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       true},
      {"0@256 1@512 0@768 1@1024",
       "switches 4, in order 4, missed 0, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       true},
      // Positions may start anywhere, and 64-bit positions beyond 32 bits are fine.
      {"1@0 0@256 1@512",
       "switches 3, in order 3, missed 0, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       true},
      {"0@4294967040 1@4294967296 0@4294967552",
       "switches 3, in order 3, missed 0, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       true},
      // One half missed: the position jumps by two buffers and the half stays the same.
      {"0@256 1@512 1@1024 0@1280",
       "switches 4, in order 3, missed 1, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       false},
      // Two halves missed: three buffers on, the half flips.
      {"0@256 1@1024",
       "switches 2, in order 1, missed 2, repeated 0, out of order 0, irregular 0, "
       "without position 0",
       false},
      // The same half twice at the same position: repeated.
      {"0@256 1@512 1@512 0@768",
       "switches 4, in order 3, missed 0, repeated 1, out of order 0, irregular 0, "
       "without position 0",
       false},
      // The position advanced by one buffer but the half did not alternate.
      {"0@256 0@512 1@768",
       "switches 3, in order 2, missed 0, repeated 0, out of order 1, irregular 0, "
       "without position 0",
       false},
      // A jump of two buffers with a flipped half cannot be.
      {"0@256 1@768",
       "switches 2, in order 1, missed 0, repeated 0, out of order 1, irregular 0, "
       "without position 0",
       false},
      // Positions going back or by a part of a buffer.
      {"0@512 1@256 0@300",
       "switches 3, in order 1, missed 0, repeated 0, out of order 0, irregular 2, "
       "without position 0",
       false},
      // A half index that names no buffer.
      {"0@256 2@512 0@768 1@1024",
       "switches 4, in order 3, missed 0, repeated 0, out of order 1, irregular 0, "
       "without position 0",
       false},
      // Without positions only the alternation counts.
      {"0@- 1@- 0@- 0@- 1@-",
       "switches 5, in order 4, missed 0, repeated 0, out of order 1, irregular 0, "
       "without position 5",
       false},
      {"0@- 1@- 0@-",
       "switches 3, in order 3, missed 0, repeated 0, out of order 0, irregular 0, "
       "without position 3",
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.records);
    std::vector<SwitchRecord> records = sequence(test.records);
    HalfSequence h = checkHalfSequence(records.data(), records.size(), 256);
    EXPECT_EQ(judged(h), test.expected);
    EXPECT_EQ(h.clean(), test.clean);
  }
}

}  // namespace

namespace {

// Switches written as "ticks:position" items ("ticks:-" without a position, "|" between two
// starts), at 256 frames a buffer and 100 ticks a period.
std::vector<SwitchRecord> timed(const std::string& text) {
  std::vector<SwitchRecord> records;
  std::istringstream items(text);
  unsigned segment = 0;
  long half = 0;
  for (std::string item; items >> item;) {
    if (item == "|") {
      ++segment;
      continue;
    }
    size_t colon = item.find(':');
    SwitchRecord record;
    record.ticks = std::stoll(item.substr(0, colon));
    std::string position = item.substr(colon + 1);
    record.positionValid = position != "-";
    record.samplePosition = record.positionValid ? std::stoll(position) : 0;
    record.half = half;
    half = 1 - half;
    record.segment = segment;
    records.push_back(record);
  }
  return records;
}

std::string eventsText(const std::vector<SwitchEvent>& events) {
  static const char* const kKinds[] = {"lost", "repeated", "late"};
  std::string text;
  for (const SwitchEvent& event : events) {
    if (!text.empty()) text += " ";
    text += std::to_string(event.index) + ":" + kKinds[static_cast<int>(event.kind)] + "x" +
            std::to_string(event.halves) + (event.fromTime ? "(time)" : "");
  }
  return text;
}

TEST(ProbeSwitchEvents, GapsRepeatsAndLateHalves) {
  const struct {
    const char* name;
    const char* records;
    const char* expected;
  } cases[] = {
      {"on time", "0:0 100:256 200:512 300:768", ""},
      {"one half lost: two buffers on", "0:0 100:256 300:768 400:1024", "2:lostx1"},
      {"three lost at once", "0:0 400:1024", "1:lostx3"},
      {"the same position again", "0:0 100:256 110:256", "2:repeatedx1"},
      // A late callback that the driver then serves in turn loses nothing.
      {"late but in order", "0:0 100:256 260:512 300:768", "2:latex1(time)"},
      // One buffer on by the position says nothing of the hardware: 1.5 periods with nothing
      // after them to catch up are a half lost, as without positions.
      {"1.5 periods, nothing after", "0:0 150:256", "1:lostx1(time)"},
      {"late and a gap: the gap counts", "0:0 300:768", "1:lostx2"},
      // Irregular steps are no gap: checkHalfSequence counts them.
      {"a part of a buffer, or backwards", "0:0 100:300 200:100", ""},
      // Without positions the time decides: 2.6 periods are three halves, two of them lost.
      {"no positions: by the time", "0:- 100:- 360:- 460:-", "2:lostx2(time)"},
      {"no positions: 1.5 periods lose one", "0:- 150:-", "1:lostx1(time)"},
      {"no positions: 1.4 periods are on time", "0:- 140:-", ""},
      {"no positions: 1.6 periods, caught up", "0:- 160:- 200:- 300:-", "1:latex1(time)"},
      // The positions go on by one buffer, but the switches never catch up: halves were lost
      // that the driver's positions do not show.
      {"positions on, time behind", "0:0 100:256 300:512 400:768 500:1024", "2:lostx1(time)"},
      {"positions on, caught up", "0:0 100:256 300:512 310:768 400:1024", "2:latex1(time)"},
      {"two gaps in a row", "0:- 100:- 300:- 500:- 600:-", "2:lostx1(time) 3:lostx1(time)"},
      // Late for a while, then caught up: nothing lost, however long the catching up takes.
      {"a slow catch-up", "0:- 100:- 300:- 390:- 480:- 560:- 600:-", "2:latex1(time)"},
      // A gap the positions name inside the window is not counted again by the time.
      {"a named gap in the window", "0:0 100:256 260:512 300:768 500:1280",
       "2:latex1(time) 4:lostx1"},
      // With an irregular step elsewhere the switches are judged by the time, and a gap the
      // positions name counts once.
      {"a named gap beside an irregular step", "0:0 100:300 200:556 400:1068 500:1324", "3:lostx1"},
      // A restart begins anew: its positions start over and the pause between is no gap.
      {"across a restart", "0:0 100:256 | 5000:0 5100:256", ""},
      {"a gap after a restart", "0:0 | 5000:0 5200:512", "2:lostx1"},
  };
  for (const auto& test : cases) {
    std::vector<SwitchRecord> records = timed(test.records);
    EXPECT_EQ(eventsText(findSwitchEvents(records.data(), records.size(), 256, 100.0)),
              test.expected)
        << test.name;
  }
}

TEST(ProbeSwitchEvents, PeriodsAndHalvesStayWithinOneStart) {
  std::vector<SwitchRecord> records = timed("0:0 100:256 | 900:0 1000:256 1100:512");
  EXPECT_EQ(callbackPeriodsMs(records.data(), records.size(), 100000),
            (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(periodEndsSeconds(records.data(), records.size(), 100000, -100),
            (std::vector<double>{0.002, 0.011, 0.012}));
  HalfSequence halves = checkHalfSequence(records.data(), records.size(), 256);
  EXPECT_TRUE(halves.clean()) << judged(halves);
  EXPECT_EQ(halves.inOrder, 5u) << judged(halves);
}

TEST(ProbeSilence, SpansWithoutSwitchesFromStartToEnd) {
  struct Case {
    const char* what;
    std::vector<int64_t> switchTicks;
    int64_t endTicks;
    int64_t expectedTicks;
    size_t expectedSpans;
  };
  // Start at 1000, a span is a wait longer than 50 ticks.
  const Case cases[] = {
      {"no switch", {}, 1900, 900, 1},
      {"steady", {1010, 1020, 1030, 1040}, 1050, 0, 0},
      {"a wait of exactly the limit is none", {1050, 1100}, 1100, 0, 0},
      {"late first switch", {1200, 1210}, 1220, 200, 1},
      {"two gaps in the middle", {1010, 1100, 1110, 1300, 1310}, 1320, 90 + 190, 2},
      {"silent at the end", {1010, 1020}, 1500, 480, 1},
  };
  for (const Case& c : cases) {
    std::vector<SwitchRecord> records;
    for (int64_t ticks : c.switchTicks) records.push_back({ticks, 0, false, 0, 0});
    Silence silence = findSilence(records.data(), records.size(), 1000, c.endTicks, 50);
    EXPECT_EQ(silence.ticks, c.expectedTicks) << c.what;
    EXPECT_EQ(silence.spans, c.expectedSpans) << c.what;
  }
}

}  // namespace
