// The benchmark's results: one list of figures, printed as one table and written as JSON (with
// nlohmann-json), with what the HTML report draws: the distributions of the switch latency as
// CDF points and the long run's missed halves over time.
// A figure is either a distribution (median, p99 and max of its samples) or a total counted
// over a number of samples (allocations over buffer switches); it may carry a baseline
// measured in the same run, and the targets it is held against.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/statistics.h"
#include "figures.h"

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
  // For the figures the report draws: the samples' distribution and the baseline's.
  std::vector<svg::CdfPoint> cdf;
  std::vector<svg::CdfPoint> baselineCdf;

  std::optional<double> medianRatio() const;
  std::optional<double> p99Ratio() const;
  std::optional<double> maxRatio() const;
};

struct Machine {
  std::string date;    // local date and time of the run
  std::string cpu;     // the processor's brand string
  int processors = 0;  // as GetSystemInfo reports them
  std::string system;  // "Wine 8.0" or "Windows 10.0.19045"
  std::string host;    // what the calling script says of the machine, if anything
  int64_t qpcFrequency = 0;
  std::string architecture;  // of the build: "x86" or "x64"
};

// The long run's missed halves, where they happened, through the driver and the bare loop.
struct LongRunTimeline {
  double seconds = 0.0;                // the run's length
  std::vector<figures::Event> driver;  // kind "missed", count the halves
  std::vector<figures::Event> bare;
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

  void setLongRunTimeline(LongRunTimeline timeline) { longRun_ = std::move(timeline); }

  std::string table(const Machine& machine, const std::string& settings) const;
  // The results file: data(), indented by two spaces.
  std::string json(const Machine& machine, const std::string& settings) const;
  nlohmann::ordered_json data(const Machine& machine, const std::string& settings) const;

 private:
  Figure& add(Figure figure);

  std::vector<std::string> sections_;
  std::deque<Figure> figures_;  // stable: add hands out references
  std::optional<LongRunTimeline> longRun_;
};

// CDF points as [value, fraction] pairs, and back.
nlohmann::ordered_json cdfJson(const std::vector<svg::CdfPoint>& points);
std::vector<svg::CdfPoint> cdfFromJson(const nlohmann::ordered_json& pairs);

// Holds the figure against "statistic <= limit" and records the outcome in it.
void addTarget(Figure& figure, const std::string& statistic, double limit);

// Whether a target's statistic is a ratio to the baseline ("median ratio", "p99 ratio"), which
// the table shows on the figure's ratio row, in its unit "x".
bool isRatioStatistic(const std::string& statistic);

// One target of a results file as it was judged: what the table's last lines and the page's
// targets table both show, so that the console and the page count the same.
struct TargetVerdict {
  std::string section;  // of its figure
  std::string id;       // its figure's
  std::string label;    // its figure's
  std::string unit;     // of the statistic: "x" for a ratio, else the figure's
  std::string statistic;
  double limit = 0.0;
  double measured = 0.0;
  bool met = false;
};

// The targets of a results file (Report::data), figure by figure in the file's order. A figure
// with two targets gives two.
std::vector<TargetVerdict> targetVerdicts(const nlohmann::ordered_json& run);

struct TargetTally {
  int met = 0;
  int judged = 0;
};
TargetTally tally(const std::vector<TargetVerdict>& verdicts);

// "<= 5.00", "median ratio <= 1.05"
std::string targetText(const std::string& statistic, double limit);

}  // namespace bench
