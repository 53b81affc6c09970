// The benchmark's results: one list of figures, printed as one table and written as JSON.
// A figure is either a distribution (median, p99 and max of its samples) or a total counted
// over a number of samples (allocations over buffer switches); it may carry a baseline
// measured in the same run, and the targets it is held against.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "bench/statistics.h"

namespace bench {

// One target: the figure's statistic named by `statistic` must be at most `limit`.
struct Target {
  std::string statistic;  // "median", "max", "median ratio", "p99 ratio", "total"
  double limit = 0.0;
  double measured = 0.0;
  bool met = false;
};

struct Figure {
  std::string section;  // the table's heading it stands under
  std::string id;       // stable key in the JSON
  std::string label;    // what the table shows
  std::string unit;     // "us", "ns", "ms" or "count"
  Summary measured;
  std::optional<int64_t> total;  // set for totals; measured.count is then what it was counted over
  std::string baselineLabel;
  std::optional<Summary> baseline;  // for totals: its count is what the baseline was counted over
  std::optional<int64_t> baselineTotal;  // set for totals with a baseline
  std::vector<Target> targets;
  std::string note;

  std::optional<double> medianRatio() const;
  std::optional<double> p99Ratio() const;
  std::optional<double> maxRatio() const;
  bool allTargetsMet() const;
};

struct Machine {
  std::string date;    // local date and time of the run
  std::string cpu;     // the processor's brand string
  int processors = 0;  // as GetSystemInfo reports them
  std::string system;  // "Wine 8.0" or "Windows 10.0.19045"
  std::string host;    // what the calling script says of the machine, if anything
  int64_t qpcFrequency = 0;
};

class Report {
 public:
  // The sections in the order the table and the JSON show them, whatever order the figures
  // were measured in.
  explicit Report(std::vector<std::string> sections) : sections_(std::move(sections)) {}

  // A distribution figure, in the unit of the samples.
  Figure& addDistribution(std::string section,
                          std::string id,
                          std::string label,
                          std::string unit,
                          const std::vector<double>& samples);
  // A total counted over `samples` events.
  Figure& addTotal(std::string section,
                   std::string id,
                   std::string label,
                   int64_t total,
                   size_t samples);

  // The figures, section by section.
  std::vector<const Figure*> ordered() const;

  std::string table(const Machine& machine, const std::string& settings) const;
  std::string json(const Machine& machine, const std::string& settings) const;

 private:
  Figure& add(Figure figure);

  std::vector<std::string> sections_;
  std::deque<Figure> figures_;  // stable: add hands out references
};

// Holds the figure against "statistic <= limit" and records the outcome in it.
void addTarget(Figure& figure, const std::string& statistic, double limit);

}  // namespace bench
