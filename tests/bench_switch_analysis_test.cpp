// The benchmark's reading of a buffer-switch log: latencies from the counter stamps, and the
// missed, repeated and late halves of the long run.
#include <gtest/gtest.h>

#include <vector>

#include "bench/switch_analysis.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;  // 100 ns per tick
constexpr int64_t kPeriod = 6667;                // 32 frames at 48000 Hz

// A callback for signal `number`, entered `delay` ticks after it.
bench::SwitchSample served(uint64_t number, int64_t delay) {
  int64_t signal = 1'000'000 + static_cast<int64_t>(number) * kPeriod;
  return bench::SwitchSample{signal, signal + delay, 0, number, static_cast<long>(number % 2)};
}

TEST(BenchSwitchAnalysisTest, Continuity) {
  struct Case {
    const char* name;
    std::vector<bench::SwitchSample> log;
    int64_t pairs, missed, repeated, late, hardwareLate, missedWhileHardwareLate;
  };
  // The hardware falls behind and catches up: signals 1 to 3 go out back to back, 1.5 periods
  // after the slot of 3. Event 1 is set twice (1 and 3) before the wait: one wake-up, 1 is lost;
  // the wait then serves 2 (event 0) and 3.
  auto inBurst = [](uint64_t number) {
    bench::SwitchSample s = served(number, 500);
    const int64_t lateBy = static_cast<int64_t>(3 - number) * kPeriod + kPeriod * 3 / 2;
    s.signalQpc += lateBy;
    s.entryQpc += lateBy;
    return s;
  };
  // Signal 2 sent 1.5 periods behind its slot, and served at once.
  bench::SwitchSample lateSignal = served(2, 500);
  lateSignal.signalQpc += kPeriod * 3 / 2;
  lateSignal.entryQpc += kPeriod * 3 / 2;
  const Case cases[] = {
      {"empty log", {}, 0, 0, 0, 0, 0, 0},
      {"one switch", {served(0, 500)}, 0, 0, 0, 0, 0, 0},
      {"every signal served in order",
       {served(5, 500), served(6, 480), served(7, 900)},
       2,
       0,
       0,
       0,
       0,
       0},
      {"one half skipped", {served(0, 500), served(2, 500), served(3, 500)}, 2, 1, 0, 0, 0, 0},
      {"three halves skipped at once", {served(0, 500), served(4, 500)}, 1, 3, 0, 0, 0, 0},
      {"a half served twice", {served(0, 500), served(1, 500), served(1, 900)}, 2, 0, 1, 0, 0, 0},
      {"an older half after a newer one",
       {served(0, 500), served(3, 500), served(2, 500)},
       2,
       2,
       1,
       0,
       0,
       0},
      {"host late by more than a period",
       {served(0, kPeriod + 1), served(1, kPeriod)},
       1,
       0,
       0,
       1,
       0,
       0},
      {"hardware late by 1.5 periods",
       {served(0, 500), served(1, 500), lateSignal, served(3, 500)},
       3,
       0,
       0,
       0,
       1,
       0},
      {"a half lost in the hardware's catch-up",
       {served(0, 500), inBurst(2), inBurst(3), served(4, 500)},
       3,
       1,
       0,
       0,
       2,
       1},
      {"the first signal late: the grid is set by the others",
       {[] {
          bench::SwitchSample s = served(0, 500);
          s.signalQpc += 2 * kPeriod;
          s.entryQpc += 2 * kPeriod;
          return s;
        }(),
        served(1, 500), served(2, 500)},
       2,
       0,
       0,
       0,
       1,
       0},
  };
  for (const Case& c : cases) {
    bench::Continuity result = bench::continuity(c.log, kPeriod);
    EXPECT_EQ(result.pairs, c.pairs) << c.name;
    EXPECT_EQ(result.missed, c.missed) << c.name;
    EXPECT_EQ(result.repeated, c.repeated) << c.name;
    EXPECT_EQ(result.late, c.late) << c.name;
    EXPECT_EQ(result.hardwareLate, c.hardwareLate) << c.name;
    EXPECT_EQ(result.missedWhileHardwareLate, c.missedWhileHardwareLate) << c.name;
  }
}

// The gaps the report's timeline marks: one per run of missed halves, at the signal after it.
TEST(BenchSwitchAnalysisTest, MissedHalvesWhereTheyHappened) {
  const struct {
    const char* name;
    std::vector<bench::SwitchSample> log;
    std::vector<std::pair<uint64_t, int64_t>> expected;  // signal number after the gap, halves
  } cases[] = {
      {"none", {served(0, 500), served(1, 500), served(2, 500)}, {}},
      {"two gaps",
       {served(0, 500), served(2, 500), served(3, 500), served(7, 500)},
       {{2, 1}, {7, 3}}},
      {"a repeated or older half is no gap",
       {served(0, 500), served(1, 500), served(1, 500), served(0, 500)},
       {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint64_t, int64_t>> found;
    for (const bench::MissedHalves& gap : bench::missedHalves(c.log)) {
      found.push_back({static_cast<uint64_t>((gap.signalQpc - 1'000'000) / kPeriod), gap.halves});
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST(BenchSwitchAnalysisTest, SignalToCallbackInMicroseconds) {
  std::vector<bench::SwitchSample> log = {served(0, 500), served(1, 12), served(2, 0)};
  log.push_back(bench::SwitchSample{0, 5000, 0, 3, 1});     // signal never seen: left out
  log.push_back(bench::SwitchSample{9000, 8000, 0, 4, 0});  // signal after entry: left out
  EXPECT_EQ(bench::signalToCallbackMicroseconds(log, kTicksPerSecond),
            (std::vector<double>{50.0, 1.2, 0.0}));
}

TEST(BenchSwitchAnalysisTest, PairedDifferencesMatchTheSameSignal) {
  // Signal 2 reached only the first side, signal 4 only the second; signal 3 served twice on
  // the second side counts with its first serving.
  const std::vector<bench::SwitchSample> first = {served(0, 500), served(1, 620), served(2, 900),
                                                  served(3, 400)};
  const std::vector<bench::SwitchSample> second = {served(1, 600), served(0, 480), served(3, 450),
                                                   served(3, 9000), served(4, 100)};
  EXPECT_EQ(bench::pairedDifferencesMicroseconds(first, second, kTicksPerSecond),
            (std::vector<double>{2.0, 2.0, -5.0}));
  EXPECT_TRUE(bench::pairedDifferencesMicroseconds(first, {}, kTicksPerSecond).empty());
}

TEST(BenchSwitchAnalysisTest, WaitToCallbackUsesStampedSamplesOnly) {
  std::vector<bench::SwitchSample> log = {
      {100, 2000, 1990, 0, 0},  // stamped: 10 ticks
      {200, 3000, 0, 1, 1},     // not stamped
      {300, 4000, 4000, 2, 0},  // stamped: 0 ticks
      {400, 5000, 5001, 3, 1},  // stamp after entry: left out
  };
  EXPECT_EQ(bench::waitToCallbackNanoseconds(log, kTicksPerSecond),
            (std::vector<double>{1000.0, 0.0}));
}

}  // namespace
