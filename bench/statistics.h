// Order statistics of one measured figure, and the targets the figures are held against. Plain
// functions: the benchmark computes them after a run, never while the driver streams.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace bench {

struct Summary {
  size_t count = 0;
  double median = 0.0;  // the mean of the two middle samples when the count is even
  double p99 = 0.0;     // nearest rank: the smallest sample at or above 99 % of them
  double max = 0.0;
};

// The summary of the samples, in their own unit; all zero for no samples.
Summary summarize(std::vector<double> samples);

// The value of rank ceil(fraction * n) in the sorted samples (nearest-rank percentile);
// 0 for no samples. fraction lies in (0, 1].
double nearestRank(const std::vector<double>& sorted, double fraction);

// measured / baseline; none when the baseline is not above zero, since such a ratio says nothing.
std::optional<double> ratio(double measured, double baseline);

// A figure meets an upper bound only when it was measured at all.
bool meetsUpperBound(size_t count, double value, double limit);

}  // namespace bench
