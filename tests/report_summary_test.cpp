// The one summary of a measured figure that asioprobe's stream figures and the benchmark's
// share: mean, median, the nearest-rank p99 and the extremes, and the rank rule itself.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "summary.h"

namespace {

std::vector<double> oneTo(int n) {
  std::vector<double> values(n);
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

std::vector<double> withOutliers(size_t count, double usual, std::vector<double> outliers) {
  std::vector<double> values(count - outliers.size(), usual);
  values.insert(values.begin() + static_cast<long>(values.size() / 2), outliers.begin(),
                outliers.end());
  return values;
}

TEST(ReportSummary, MeanMedianNearestRankP99AndExtremes) {
  std::vector<double> hundredDown;
  for (int i = 100; i >= 1; --i) hundredDown.push_back(i);  // unsorted on purpose
  const struct {
    const char* name;
    std::vector<double> values;
    stats::Summary expected;  // count, mean, median, p99, max, min
  } cases[] = {
      {"empty", {}, {0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"one", {4.0}, {1, 4.0, 4.0, 4.0, 4.0, 4.0}},
      {"two: the median between", {1.0, 3.0}, {2, 2.0, 2.0, 3.0, 3.0, 1.0}},
      {"odd count, unsorted", {9.0, 1.0, 5.0}, {3, 5.0, 5.0, 9.0, 9.0, 1.0}},
      {"100 down to 1: p99 is 99", hundredDown, {100, 50.5, 50.5, 99.0, 100.0, 1.0}},
      {"1..101: p99 is the 100th", oneTo(101), {101, 51.0, 51.0, 100.0, 101.0, 1.0}},
      {"1..1000", oneTo(1000), {1000, 500.5, 500.5, 990.0, 1000.0, 1.0}},
      {"one outlier among 100 stays out of p99",
       withOutliers(100, 10.0, {5000.0}),
       {100, (99 * 10.0 + 5000.0) / 100, 10.0, 10.0, 5000.0, 10.0}},
      {"two outliers in 100 reach p99",
       withOutliers(100, 10.0, {4000.0, 5000.0}),
       {100, (98 * 10.0 + 9000.0) / 100, 10.0, 4000.0, 5000.0, 10.0}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    stats::Summary s = stats::summarize(test.values);
    EXPECT_EQ(s.count, test.expected.count);
    EXPECT_DOUBLE_EQ(s.mean, test.expected.mean);
    EXPECT_DOUBLE_EQ(s.median, test.expected.median);
    EXPECT_DOUBLE_EQ(s.p99, test.expected.p99);
    EXPECT_DOUBLE_EQ(s.max, test.expected.max);
    EXPECT_DOUBLE_EQ(s.min, test.expected.min);
  }
}

// Rank ceil(fraction * n), counted from 1 at the least value.
TEST(ReportSummary, NearestRankRule) {
  const struct {
    int n;
    double fraction;
    double expected;
  } cases[] = {
      {200, 0.99, 198.0},
      {200, 0.5, 100.0},
      {200, 1.0, 200.0},
      {200, 0.001, 1.0},
      {200, 0.995, 199.0},
      {100, 0.99, 99.0},
      {1, 0.99, 1.0},
      // 0.07 * 100 and 0.55 * 100 come out a hair above 7 and 55 in floating point: still
      // ranks 7 and 55, not 8 and 56.
      {100, 0.07, 7.0},
      {100, 0.55, 55.0},
      {1100, 0.99, 1089.0},
      {1000, 0.999, 999.0},
  };
  for (const auto& test : cases) {
    EXPECT_DOUBLE_EQ(stats::nearestRank(oneTo(test.n), test.fraction), test.expected)
        << test.n << " values, fraction " << test.fraction;
  }
  EXPECT_EQ(stats::nearestRank({}, 0.99), 0.0);
}

}  // namespace
