/*
 * Builds the text of one HTML page from parsed results, one JSON object per run. benchReportPage
 * holds a single html::Page and passes it to the helpers, which append to it, so the order of its
 * calls is the order of the page. Targets are compared across the runs in one table, while curves
 * and long-run strips are drawn run by run. Optional figures are left out when a run lacks their
 * data, and the results themselves go into the page last.
 */
#include "bench/html_report.h"

#include <cstdio>

#include "bench/report.h"
#include "figures.h"
#include "html_page.h"

namespace bench {
namespace {

using Json = nlohmann::ordered_json;

// An absent key, a value of another type and a value that is no object all give the empty string,
// so callers need no check of their own.
std::string text(const Json& value, const char* key) {
  return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
}

// Four significant digits, not four decimals: 3.14159 becomes "3.142" and 12345.6 becomes
// "1.235e+04".
std::string number(const Json& value) {
  if (!value.is_number()) return "n/a";
  char out[32];
  snprintf(out, sizeof out, "%.4g", value.get<double>());
  return out;
}

std::string architecture(const Json& run) {
  std::string name = text(run, "architecture");
  return name.empty() ? "?" : name;
}

// A target is known by figure id and statistic together, since one figure can carry several
// targets. Limits are not compared. The pointer leads into the given vector and holds only while
// that vector is unchanged.
const TargetVerdict* verdictOf(const std::vector<TargetVerdict>& verdicts,
                               const TargetVerdict& wanted) {
  for (const TargetVerdict& verdict : verdicts) {
    if (verdict.id == wanted.id && verdict.statistic == wanted.statistic) return &verdict;
  }
  return nullptr;
}

// The targets, one row each, with every architecture's measured value and verdict: the verdicts
// and the count that the console's table gave for each run (targetVerdicts, tally).
void targetTable(html::Page& page, const std::vector<Json>& runs) {
  std::vector<std::string> header = {"section", "figure", "target"};
  std::vector<std::vector<TargetVerdict>> verdicts;
  for (const Json& run : runs) {
    header.push_back(architecture(run) + " measured");
    header.push_back(architecture(run) + " met");
    verdicts.push_back(targetVerdicts(run));
  }
  // Every target of any run, in the order the runs first name them.
  std::vector<TargetVerdict> targets;
  for (const std::vector<TargetVerdict>& run : verdicts) {
    for (const TargetVerdict& verdict : run) {
      // The lookup doubles as the duplicate check: runs with targets A, B and B, C give rows A, B,
      // C. The entry kept is the first run's, so the row shows that run's label and limit.
      if (!verdictOf(targets, verdict)) targets.push_back(verdict);
    }
  }
  std::vector<html::Row> rows;
  for (const TargetVerdict& target : targets) {
    // A row starts as good and one missed target in any run turns it bad for good; a run that did
    // not measure the target leaves it as it is.
    html::Row row{{target.section, target.label, targetText(target.statistic, target.limit)},
                  "good"};
    for (const std::vector<TargetVerdict>& run : verdicts) {
      const TargetVerdict* theirs = verdictOf(run, target);
      if (!theirs) {
        // Two cells, because each run owns two header columns; with fewer, the cells of later runs
        // would slide under the wrong architecture.
        row.cells.insert(row.cells.end(), {"not measured", ""});
        continue;
      }
      if (!theirs->met) row.cssClass = "bad";
      row.cells.push_back(number(Json(theirs->measured)) + " " + theirs->unit);
      row.cells.push_back(theirs->met ? "yes" : "no");
    }
    rows.push_back(row);
  }
  page.table(header, rows, "targets");
  std::string summary = "Targets met:";
  for (size_t r = 0; r < runs.size(); ++r) {
    // verdicts and runs share their index. Each run is tallied over its own verdicts, so the
    // totals can differ between architectures.
    const TargetTally count = tally(verdicts[r]);
    summary += (r ? ", " : " ") + architecture(runs[r]) + " " + std::to_string(count.met) + " of " +
               std::to_string(count.judged);
  }
  page.paragraph(summary + ".");
}

void distributionFigures(html::Page& page, const Json& run) {
  for (const Json& figure : run.value("figures", Json::array())) {
    if (!figure.contains("cdf")) continue;
    const std::string label = text(figure, "label");
    const std::string baseline =
        figure.contains("baseline") ? text(figure["baseline"], "label") : "baseline";
    std::vector<figures::Distribution> distributions = {
        {"driver", "driver", cdfFromJson(figure["cdf"]["measured"])},
        {"bare loop", "bare", cdfFromJson(figure["cdf"]["baseline"])}};
    // The architecture is part of the id because the same figure of several runs lands on one
    // page.
    const std::string id = "cdf-" + architecture(run) + "-" + text(figure, "id");
    page.figure(figures::cdfOverlay(id, label + " (" + architecture(run) + ")",
                                    text(figure, "unit"), distributions),
                architecture(run) + ": " + label + ", through the driver and through the " +
                    baseline +
                    ", served from the same signals. A curve further right is slower; "
                    "the tail above the p99 line shows the rare long switches.");
  }
}

// Takes pairs of a time and a count; entries of another shape are skipped, not reported. From
// [[12.5, 3], [7], ["x", 1]] only the event at 12.5 with count 3 remains.
std::vector<figures::Event> missedEvents(const Json& pairs) {
  std::vector<figures::Event> events;
  for (const Json& pair : pairs) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
      events.push_back({pair[0].get<double>(), "missed", pair[1].get<long>()});
    }
  }
  return events;
}

void longRunFigure(html::Page& page, const Json& run) {
  if (!run.contains("longRunMissed")) return;
  const Json& missed = run["longRunMissed"];
  const double seconds = missed.value("seconds", 0.0);
  // The caption below names the driver as above and the bare loop as below, so the order of these
  // rows must stay.
  std::vector<figures::EventRow> rows = {
      {"through the driver", "missed", missedEvents(missed.value("driver", Json::array()))},
      {"the bare loop beside it", "repeated",
       missedEvents(missed.value("bareLoop", Json::array()))}};
  page.figure(figures::eventStrip("long-run-" + architecture(run),
                                  "missed halves in the long run (" + architecture(run) + ")",
                                  seconds, rows),
              architecture(run) +
                  ": where the long run at 32 frames missed halves, through the "
                  "driver (above) and through the bare loop on the same signals "
                  "(below); a taller tick is more halves in that pixel column.");
}

}  // namespace

std::string benchReportPage(const std::vector<nlohmann::ordered_json>& runs) {
  html::Page page("QuorvexASIO benchmark");
  if (runs.empty()) {
    page.paragraph("No results were given.");
    return page.text();
  }
  std::vector<std::pair<std::string, std::string>> identity;
  for (const Json& run : runs) {
    identity.push_back({architecture(run), text(run, "date") + "; " + text(run, "settings") + "; " +
                                               text(run["machine"], "host") + "; " +
                                               text(run["machine"], "system")});
  }
  page.labelled(identity, "runs");
  page.heading("Targets");
  targetTable(page, runs);
  for (const Json& run : runs) {
    page.heading("Switch latency, " + architecture(run) + ": the driver beside the bare loop");
    distributionFigures(page, run);
  }
  page.heading("The long run's missed halves");
  for (const Json& run : runs) longRunFigure(page, run);
  nlohmann::json data = nlohmann::json::array();
  // ordered_json and json are different types, so each run crosses over as text. The plain type
  // sorts its keys, hence the embedded data does not keep the member order of the results file.
  for (const Json& run : runs) data.push_back(nlohmann::json::parse(run.dump()));
  page.data(data);
  return page.text();
}

}  // namespace bench
