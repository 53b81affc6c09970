// scripts/bench.sh --report FILE.html: the benchmark's results files drawn as one
// self-contained page: the targets with each architecture's figure and verdict, per
// architecture the distributions of the switch latency through the driver and through the bare
// loop beside it (CDFs on a log axis), and the long run's missed halves over time for both.
// A pure function of the results, run after the benchmarks.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// runs: the results files (Report::data) of the architectures, in the order shown.
std::string benchReportPage(const std::vector<nlohmann::ordered_json>& runs);

}  // namespace bench
