#include "bench/statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

double nearestRank(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0.0;
  // The small allowance keeps a product such as 0.99 * 100 from rounding up past rank 99.
  double rank = std::ceil(fraction * static_cast<double>(sorted.size()) - 1e-9);
  size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

Summary summarize(std::vector<double> samples) {
  Summary summary;
  summary.count = samples.size();
  if (samples.empty()) return summary;
  std::sort(samples.begin(), samples.end());
  size_t middle = samples.size() / 2;
  summary.median =
      samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
  summary.p99 = nearestRank(samples, 0.99);
  summary.max = samples.back();
  return summary;
}

std::optional<double> ratio(double measured, double baseline) {
  if (!(baseline > 0.0)) return std::nullopt;
  return measured / baseline;
}

bool meetsUpperBound(size_t count, double value, double limit) {
  return count > 0 && value <= limit;
}

}  // namespace bench
