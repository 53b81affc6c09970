// The benchmark's order statistics and target checks: the figures the README quotes rest on them.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "bench/statistics.h"

namespace {

std::vector<double> oneTo(int n) {
  std::vector<double> values(n);
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

TEST(BenchStatisticsTest, SummaryOfSamples) {
  struct Case {
    const char* name;
    std::vector<double> samples;
    double median, p99, max;
  };
  const Case cases[] = {
      {"one sample", {7.5}, 7.5, 7.5, 7.5},
      {"two samples: mean of the middle pair", {4.0, 2.0}, 3.0, 4.0, 4.0},
      {"odd count, unsorted", {9.0, 1.0, 5.0}, 5.0, 9.0, 9.0},
      {"1..100: p99 is the 99th", oneTo(100), 50.5, 99.0, 100.0},
      {"1..101: p99 is the 100th", oneTo(101), 51.0, 100.0, 101.0},
      {"1..1000", oneTo(1000), 500.5, 990.0, 1000.0},
      {"one outlier among 99 equal samples",
       [] {
         std::vector<double> v(99, 10.0);
         v.push_back(5000.0);
         return v;
       }(),
       10.0, 10.0, 5000.0},
      {"two outliers in 100 reach p99",
       [] {
         std::vector<double> v(98, 10.0);
         v.push_back(4000.0);
         v.push_back(5000.0);
         return v;
       }(),
       10.0, 4000.0, 5000.0},
  };
  for (const Case& c : cases) {
    bench::Summary s = bench::summarize(c.samples);
    EXPECT_EQ(s.count, c.samples.size()) << c.name;
    EXPECT_DOUBLE_EQ(s.median, c.median) << c.name;
    EXPECT_DOUBLE_EQ(s.p99, c.p99) << c.name;
    EXPECT_DOUBLE_EQ(s.max, c.max) << c.name;
  }
}

TEST(BenchStatisticsTest, NoSamplesGiveAnEmptySummaryThatMeetsNothing) {
  bench::Summary s = bench::summarize({});
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.median, 0.0);
  EXPECT_EQ(s.max, 0.0);
  EXPECT_FALSE(bench::meetsUpperBound(s.count, s.max, 5.0));
}

TEST(BenchStatisticsTest, NearestRank) {
  const std::vector<double> sorted = oneTo(200);
  const struct {
    double fraction, expected;
  } cases[] = {{0.99, 198.0}, {0.5, 100.0}, {1.0, 200.0}, {0.001, 1.0}, {0.995, 199.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bench::nearestRank(sorted, c.fraction), c.expected) << c.fraction;
  }
  EXPECT_EQ(bench::nearestRank({}, 0.99), 0.0);
}

TEST(BenchStatisticsTest, RatioNeedsAPositiveBaseline) {
  EXPECT_DOUBLE_EQ(bench::ratio(52.5, 50.0).value(), 1.05);
  EXPECT_DOUBLE_EQ(bench::ratio(0.0, 50.0).value(), 0.0);
  EXPECT_FALSE(bench::ratio(10.0, 0.0).has_value());
  EXPECT_FALSE(bench::ratio(10.0, -1.0).has_value());
  EXPECT_FALSE(bench::ratio(10.0, std::nan("")).has_value());
}

TEST(BenchStatisticsTest, UpperBoundIsInclusive) {
  EXPECT_TRUE(bench::meetsUpperBound(10, 15.0, 15.0));
  EXPECT_TRUE(bench::meetsUpperBound(1, 0.0, 5.0));
  EXPECT_FALSE(bench::meetsUpperBound(10, 15.0001, 15.0));
  EXPECT_FALSE(bench::meetsUpperBound(10, std::nan(""), 15.0));
}

}  // namespace
