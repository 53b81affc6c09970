// The order statistics of one measured figure, and the targets the figures are held against. Plain
// functions: the benchmark computes them after a run, never while the driver streams.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "summary.h"

namespace bench {

// The summary and the rank rule are asioprobe's too.
using stats::nearestRank;
using stats::summarize;
using stats::Summary;

// measured / baseline; none when the baseline is not above zero, since such a ratio says nothing.
std::optional<double> ratio(double measured, double baseline);

// A figure meets an upper bound only when it was measured at all.
bool meetsUpperBound(size_t count, double value, double limit);

}  // namespace bench
