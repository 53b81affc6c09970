// The benchmark's target checks: the figures the README quotes rest on them (their summary is
// tests/report_summary_test.cpp's).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/statistics.h"

namespace {

// Pins the edge cases of the benchmark's summary, ratio and upper-bound helpers: no samples, a
// zero, negative or NaN baseline, and a value equal to its limit. The zeros of an empty summary
// would meet a bound of 5.0 by value alone, so the sample count has to be what refuses it.
TEST(BenchStatisticsTest, NoSamplesGiveAnEmptySummaryThatMeetsNothing) {
  bench::Summary s = bench::summarize({});
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.median, 0.0);
  EXPECT_EQ(s.max, 0.0);
  EXPECT_FALSE(bench::meetsUpperBound(s.count, s.max, 5.0));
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
