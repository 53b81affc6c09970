// The order statistics of one measured figure, shared by asioprobe's stream figures and the
// benchmark's: one summary and one rank rule for both. Plain functions, computed after a run.
#pragma once

#include <cstddef>
#include <vector>

namespace stats {

struct Summary {
  size_t count = 0;
  double mean = 0.0;
  double median = 0.0;  // the middle value; the mean of the two middle ones for an even count
  double p99 = 0.0;     // nearest rank: the smallest value with at least 99 % at or below it
  double max = 0.0;
  double min = 0.0;
};

// The summary of the values, in their own unit; all zero for no values.
Summary summarize(std::vector<double> values);

// Nearest rank: the value of rank ceil(fraction * n) in the sorted values, rank 1 at the least;
// 0 for no values. fraction lies in (0, 1]. A product such as 0.99 * 1100 that the floating
// point puts a hair above a whole rank counts as that rank.
double nearestRank(const std::vector<double>& sorted, double fraction);

}  // namespace stats
