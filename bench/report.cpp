/*
 * Collects the figures, judges their targets and renders them as a text table or as JSON. A figure
 * is added first, its baseline is set through the returned reference, and its targets come last,
 * because addTarget takes the value and fixes the verdict at that moment. data() builds the JSON
 * document from the figures in section order, and json() only prints it. table() lays out its rows
 * from the figures themselves, but takes its closing tally and list of misses from data() by way
 * of targetVerdicts.
 */
#include "bench/report.h"

#include <cstdio>

namespace bench {
namespace {

// The pattern must consume exactly one double; text beyond 63 characters is cut.
std::string format(const char* pattern, double value) {
  char text[64];
  snprintf(text, sizeof text, pattern, value);
  return text;
}

// Three significant digits or more, so 0.67 ms and 1204 us both read well.
std::string number(double value) {
  if (value == 0.0) return "0";
  // The sign is dropped only to pick the precision, so -12.34 gets one decimal just as 12.34 does.
  double magnitude = value < 0 ? -value : value;
  if (magnitude >= 100.0) return format("%.0f", value);
  if (magnitude >= 10.0) return format("%.1f", value);
  if (magnitude >= 1.0) return format("%.2f", value);
  // The precision is chosen before rounding: 99.96 still takes one decimal and reads 100.0, and
  // 0.0004 reads 0.000, while an exact zero reads 0.
  return format("%.3f", value);
}

// Ratios keep three decimals whatever their size: 1.049 and 1.051 stay apart here, where number()
// would show 1.05 for both.
std::string optionalNumber(const std::optional<double>& value) {
  return value ? format("%.3f", *value) : "n/a";
}

// The targets of one row of the table, and its verdict.
struct RowTargets {
  // The targets joined by commas, as in "median <= 5.00, max <= 50.0"; empty when the row shows
  // none.
  std::string text;
  // "yes", "MISSED", or empty when the row has no target to judge.
  std::string verdict;
};

// Which of a figure's targets a row shows.
enum class RowKind { figure, ratio, both };

// Filters the figure's targets down to those of the row's kind and folds their outcomes into one
// verdict; with RowKind::both nothing is filtered out.
RowTargets rowTargets(const Figure& figure, RowKind kind) {
  RowTargets row;
  bool any = false, allMet = true;
  for (const Target& target : figure.targets) {
    const bool ratio = isRatioStatistic(target.statistic);
    if ((kind == RowKind::figure && ratio) || (kind == RowKind::ratio && !ratio)) continue;
    if (any) row.text += ", ";
    row.text += targetText(target.statistic, target.limit);
    any = true;
    allMet = allMet && target.met;
  }
  // A single miss marks the whole row. Without the check on any, a row with no targets would read
  // "yes", since allMet starts out true.
  if (any) row.verdict = allMet ? "yes" : "MISSED";
  return row;
}

void appendRow(std::string& out,
               const std::string& label,
               const std::string& unit,
               const std::string& count,
               const std::string& median,
               const std::string& p99,
               const std::string& max,
               const std::string& target,
               const std::string& met) {
  char line[512];
  // The widths are minimums: a label longer than 52 characters is printed whole and pushes the
  // later columns right. Only a line over 511 characters is cut.
  snprintf(line, sizeof line, "%-52s %-5s %7s %9s %9s %9s  %-26s %s\n", label.c_str(), unit.c_str(),
           count.c_str(), median.c_str(), p99.c_str(), max.c_str(), target.c_str(), met.c_str());
  std::string row = line;
  // The newline is erased along with the padding, so it is put back when the row is appended.
  row.erase(row.find_last_not_of(" \n") + 1);  // no padding after the last column
  out += row + "\n";
}

nlohmann::ordered_json summaryJson(const Summary& summary) {
  return {{"count", summary.count},
          {"median", summary.median},
          {"p99", summary.p99},
          {"max", summary.max}};
}

// JSON has no NaN: a ratio without a baseline is null.
nlohmann::ordered_json optionalJson(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// Starts from an explicit array, so that a run without events is written as [] and not as null.
nlohmann::ordered_json eventsJson(const std::vector<figures::Event>& events) {
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const figures::Event& event : events) pairs.push_back({event.seconds, event.count});
  return pairs;
}

}  // namespace

std::optional<double> Figure::medianRatio() const {
  return baseline ? ratio(measured.median, baseline->median) : std::nullopt;
}
// The p99 of one side over the p99 of the other, not the p99 of ratios taken sample by sample.
std::optional<double> Figure::p99Ratio() const {
  return baseline ? ratio(measured.p99, baseline->p99) : std::nullopt;
}
std::optional<double> Figure::maxRatio() const {
  return baseline ? ratio(measured.max, baseline->max) : std::nullopt;
}

// Compares the last six characters. The size must exceed the suffix, so " ratio" with no statistic
// before it does not count.
bool isRatioStatistic(const std::string& statistic) {
  const std::string suffix = " ratio";
  return statistic.size() > suffix.size() &&
         statistic.compare(statistic.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A total's name is left out because its row holds just one value: a limit of 0 reads "<= 0".
std::string targetText(const std::string& statistic, double limit) {
  return (statistic == "total" ? "" : statistic + " ") + "<= " + number(limit);
}

// Accepts any JSON value: without a "figures" array the result is empty, and malformed figures or
// targets are skipped instead of raising an error.
std::vector<TargetVerdict> targetVerdicts(const nlohmann::ordered_json& run) {
  std::vector<TargetVerdict> verdicts;
  if (!run.is_object() || !run.contains("figures") || !run["figures"].is_array()) return verdicts;
  // Both helpers call contains first, because operator[] on a const JSON object requires the key
  // to exist. A missing or mistyped text becomes empty, a missing or mistyped number 0.
  auto text = [](const nlohmann::ordered_json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
  };
  auto value = [](const nlohmann::ordered_json& object, const char* key) {
    return object.contains(key) && object[key].is_number() ? object[key].get<double>() : 0.0;
  };
  for (const auto& figure : run["figures"]) {
    if (!figure.is_object() || !figure.contains("targets") || !figure["targets"].is_array()) {
      continue;
    }
    for (const auto& target : figure["targets"]) {
      if (!target.is_object()) continue;
      TargetVerdict verdict;
      verdict.section = text(figure, "section");
      verdict.id = text(figure, "id");
      verdict.label = text(figure, "label");
      verdict.statistic = text(target, "statistic");
      verdict.unit = isRatioStatistic(verdict.statistic) ? "x" : text(figure, "unit");
      verdict.limit = value(target, "limit");
      verdict.measured = value(target, "measured");
      // A verdict that is absent or not a boolean counts as missed.
      verdict.met =
          target.contains("met") && target["met"].is_boolean() && target["met"].get<bool>();
      verdicts.push_back(verdict);
    }
  }
  return verdicts;
}

TargetTally tally(const std::vector<TargetVerdict>& verdicts) {
  TargetTally result;
  for (const TargetVerdict& verdict : verdicts) {
    ++result.judged;
    // The bool adds 1 when met and 0 otherwise.
    result.met += verdict.met;
  }
  return result;
}

// Takes the value from the figure as it stands now. Set the baseline before adding a ratio target,
// and the total before a "total" target; later changes to the figure do not alter a target already
// recorded.
void addTarget(Figure& figure, const std::string& statistic, double limit) {
  Target target;
  target.statistic = statistic;
  target.limit = limit;
  // Stays empty for a statistic not listed below, a total that was not set, or a ratio that cannot
  // be formed. Such a target is still recorded, with 0 as its measured value, and is not met.
  std::optional<double> value;
  if (statistic == "median") value = figure.measured.median;
  if (statistic == "p99") value = figure.measured.p99;
  if (statistic == "max") value = figure.measured.max;
  if (statistic == "total" && figure.total) value = static_cast<double>(*figure.total);
  if (statistic == "median ratio") value = figure.medianRatio();
  if (statistic == "p99 ratio") value = figure.p99Ratio();
  target.measured = value.value_or(0.0);
  // The value is tested first, so an empty one is never dereferenced.
  target.met = value && meetsUpperBound(figure.measured.count, *value, limit);
  figure.targets.push_back(target);
}

// Returns the stored figure, not the argument, so what the caller sets through the reference ends
// up in the report.
Figure& Report::add(Figure figure) {
  figures_.push_back(std::move(figure));
  return figures_.back();
}

Figure& Report::addDistribution(std::string section,
                                std::string id,
                                std::string label,
                                std::string unit,
                                const std::vector<double>& samples) {
  Figure figure;
  figure.section = std::move(section);
  figure.id = std::move(id);
  figure.label = std::move(label);
  figure.unit = std::move(unit);
  // Only the summary is kept, not the samples. The CDF points are not derived here and stay empty
  // unless set through the returned reference.
  figure.measured = summarize(samples);
  return add(std::move(figure));
}

Figure& Report::addTotal(std::string section,
                         std::string id,
                         std::string label,
                         int64_t total,
                         size_t samples) {
  Figure figure;
  figure.section = std::move(section);
  figure.id = std::move(id);
  figure.label = std::move(label);
  figure.unit = "count";
  figure.total = total;
  // The number of events goes where a distribution keeps its sample count, which is the count
  // addTarget passes on when it judges the bound.
  figure.measured.count = samples;
  return add(std::move(figure));
}

// Sections follow the constructor's order, and figures within one keep the order they were added
// in. The section text must match exactly: a figure under an unlisted section appears in neither
// the table nor the JSON, and its targets are not tallied. The pointers refer into this report and
// must not outlive it.
std::vector<const Figure*> Report::ordered() const {
  std::vector<const Figure*> result;
  for (const std::string& section : sections_) {
    for (const Figure& figure : figures_) {
      if (figure.section == section) result.push_back(&figure);
    }
  }
  return result;
}

std::string Report::table(const Machine& machine, const std::string& settings) const {
  std::string out;
  out += "QuorvexASIO benchmark, " + machine.date + "\n";
  out += "machine: " + machine.cpu + ", " + std::to_string(machine.processors) + " processors, " +
         machine.system;
  if (!machine.host.empty()) out += " (host: " + machine.host + ")";
  // The frequency is in ticks per second, so 10000000 reads "10.0 MHz".
  out += "\nclock: QueryPerformanceCounter at " + number(machine.qpcFrequency / 1e6) + " MHz; " +
         settings + "\n\n";
  appendRow(out, "figure", "unit", "n", "median", "p99", "max", "target", "met");
  std::string section;
  for (const Figure* entry : ordered()) {
    const Figure& figure = *entry;
    // ordered() keeps a section's figures together, so a change of name is enough to print each
    // heading once.
    if (figure.section != section) {
      section = figure.section;
      out += "\n" + section + "\n";
    }
    // Each target on the row of its unit: a ratio's on the ratio row, the others on the figure's.
    // A figure without a baseline has no ratio row: a ratio target it carries (never met) stands
    // on its one row.
    const bool ratioRow = figure.baseline && !figure.total;
    const RowTargets own = rowTargets(figure, ratioRow ? RowKind::figure : RowKind::both);
    const RowTargets ratios = rowTargets(figure, RowKind::ratio);
    std::string count = std::to_string(figure.measured.count);
    if (figure.total) {
      // A total has no distribution: it stands in the median column, and p99 and max stay blank.
      appendRow(out, figure.label, figure.unit, count, std::to_string(*figure.total), "", "",
                own.text, own.verdict);
      if (figure.baseline && figure.baselineTotal) {
        appendRow(out, "  " + figure.baselineLabel, figure.unit,
                  std::to_string(figure.baseline->count), std::to_string(*figure.baselineTotal), "",
                  "", "", "");
      }
    } else if (figure.baseline) {
      // A distribution with a baseline takes three rows: its own, the baseline's and the ratio of
      // the two.
      appendRow(out, figure.label, figure.unit, count, number(figure.measured.median),
                number(figure.measured.p99), number(figure.measured.max), own.text, own.verdict);
      appendRow(out, "  " + figure.baselineLabel, figure.unit,
                std::to_string(figure.baseline->count), number(figure.baseline->median),
                number(figure.baseline->p99), number(figure.baseline->max), "", "");
      appendRow(out, "  ratio", "x", "", optionalNumber(figure.medianRatio()),
                optionalNumber(figure.p99Ratio()), optionalNumber(figure.maxRatio()), ratios.text,
                ratios.verdict);
    } else {
      appendRow(out, figure.label, figure.unit, count, number(figure.measured.median),
                number(figure.measured.p99), number(figure.measured.max), own.text, own.verdict);
    }
    if (!figure.note.empty()) out += "    " + figure.note + "\n";
  }
  // The count and the misses as the page gives them: from the results file's own verdicts.
  const std::vector<TargetVerdict> verdicts = targetVerdicts(data(machine, settings));
  const TargetTally count = tally(verdicts);
  out +=
      "\ntargets met: " + std::to_string(count.met) + " of " + std::to_string(count.judged) + "\n";
  for (const TargetVerdict& verdict : verdicts) {
    if (verdict.met) continue;
    // Totals were stored as doubles but are whole counts, so they print without decimals. The
    // others get three, so a near miss stays visible: 5.004 against a limit of 5 prints "5.004 >
    // 5.00".
    bool whole = verdict.statistic == "total";
    out += "  missed: " + verdict.section + ", " + verdict.label + ": " + verdict.statistic + " " +
           (whole ? std::to_string(static_cast<int64_t>(verdict.measured))
                  : format("%.3f", verdict.measured)) +
           " > " + number(verdict.limit) + "\n";
  }
  return out;
}

nlohmann::ordered_json cdfJson(const std::vector<svg::CdfPoint>& points) {
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const svg::CdfPoint& point : points) pairs.push_back({point.value, point.fraction});
  return pairs;
}

// Entries that are not exactly two numbers are dropped and the rest keep their order, so the
// result may be shorter than the input. Anything but an array, such as null, gives no points.
std::vector<svg::CdfPoint> cdfFromJson(const nlohmann::ordered_json& pairs) {
  std::vector<svg::CdfPoint> points;
  if (!pairs.is_array()) return points;
  for (const auto& pair : pairs) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
      points.push_back({pair[0].get<double>(), pair[1].get<double>()});
    }
  }
  return points;
}

// ordered_json keeps keys in insertion order, so the order of the assignments here is the order in
// the results file. targetVerdicts reads these same key names back; rename them in both places.
nlohmann::ordered_json Report::data(const Machine& machine, const std::string& settings) const {
  nlohmann::ordered_json data;
  data["date"] = machine.date;
  data["architecture"] = machine.architecture;
  data["machine"] = {{"cpu", machine.cpu},
                     {"processors", machine.processors},
                     {"system", machine.system},
                     {"host", machine.host},
                     {"qpcFrequency", machine.qpcFrequency}};
  data["settings"] = settings;
  nlohmann::ordered_json figures = nlohmann::ordered_json::array();
  for (const Figure* entry : ordered()) {
    const Figure& figure = *entry;
    nlohmann::ordered_json item;
    item["section"] = figure.section;
    item["id"] = figure.id;
    item["label"] = figure.label;
    item["unit"] = figure.unit;
    // A reader tells the two kinds of figure apart by the key present: "total" with "samples", or
    // "measured".
    if (figure.total) {
      item["total"] = *figure.total;
      item["samples"] = figure.measured.count;
    } else {
      item["measured"] = summaryJson(figure.measured);
    }
    // Totals come first because their baseline is set as well, but only its count has meaning; the
    // branch below would write it out as a distribution.
    if (figure.baseline && figure.baselineTotal) {
      item["baseline"] = {{"label", figure.baselineLabel},
                          {"total", *figure.baselineTotal},
                          {"samples", figure.baseline->count}};
    } else if (figure.baseline) {
      item["baseline"] = {{"label", figure.baselineLabel},
                          {"summary", summaryJson(*figure.baseline)}};
      item["ratio"] = {{"median", optionalJson(figure.medianRatio())},
                       {"p99", optionalJson(figure.p99Ratio())},
                       {"max", optionalJson(figure.maxRatio())}};
    }
    nlohmann::ordered_json targets = nlohmann::ordered_json::array();
    for (const Target& target : figure.targets) {
      targets.push_back({{"statistic", target.statistic},
                         {"limit", target.limit},
                         {"measured", target.measured},
                         {"met", target.met}});
    }
    item["targets"] = targets;
    if (!figure.note.empty()) item["note"] = figure.note;
    // The measured curve decides whether the key is written; a missing baseline curve then appears
    // as an empty array.
    if (!figure.cdf.empty()) {
      item["cdf"] = {{"measured", cdfJson(figure.cdf)}, {"baseline", cdfJson(figure.baselineCdf)}};
    }
    figures.push_back(item);
  }
  data["figures"] = figures;
  // The key is left out altogether unless a timeline was set, which differs from a run that missed
  // nothing: that one has empty arrays.
  if (longRun_) {
    data["longRunMissed"] = {{"seconds", longRun_->seconds},
                             {"driver", eventsJson(longRun_->driver)},
                             {"bareLoop", eventsJson(longRun_->bare)}};
  }
  return data;
}

std::string Report::json(const Machine& machine, const std::string& settings) const {
  // Replaces invalid UTF-8 in the machine or label texts with the replacement character; the
  // default handler would throw, and no results would be written. The false leaves valid non-ASCII
  // characters unescaped.
  return data(machine, settings)
             .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

}  // namespace bench
