/*
 * Holds the two rules that keep unmeasured figures from being judged.
 */
#include "bench/statistics.h"

namespace bench {

std::optional<double> ratio(double measured, double baseline) {
  // The negated comparison also turns away a NaN baseline.
  if (!(baseline > 0.0)) return std::nullopt;
  return measured / baseline;
}

bool meetsUpperBound(size_t count, double value, double limit) {
  return count > 0 && value <= limit;
}

}  // namespace bench
