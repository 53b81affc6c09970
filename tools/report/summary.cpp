/*
 * Sorts a copy of the values once and reads the median, the 99th percentile and both extremes from
 * it by position.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace stats {

double nearestRank(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0.0;
  // For 200 values and 0.99 the rank is 198, so index 197. The small subtraction keeps rounding
  // noise from lifting ceil to the next rank.
  double rank = std::ceil(fraction * static_cast<double>(sorted.size()) - 1e-9);
  size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

Summary summarize(std::vector<double> values) {
  Summary summary;
  summary.count = values.size();
  if (values.empty()) return summary;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  summary.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
  summary.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  summary.p99 = nearestRank(values, 0.99);
  summary.min = values.front();
  summary.max = values.back();
  return summary;
}

}  // namespace stats
