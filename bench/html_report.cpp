/*
 * Turns parsed results into one HTML page, without reading or writing files itself.
 * benchReportPage takes the runs in the order given: an identity list, one table of targets across
 * the runs, then the distributions and the long run of each, and last the raw results as data. The
 * small readers give fallbacks for absent fields, so a gap can show as n/a, a question mark or a
 * left-out figure. The first run decides which targets get a row.
 */
#include "bench/html_report.h"

#include <cstdio>

#include "bench/report.h"
#include "figures.h"
#include "html_page.h"

namespace bench {
namespace {

using Json = nlohmann::ordered_json;

// Missing keys and non-strings give an empty string; contains() goes first because operator[] on a
// const value must not be asked for an absent key.
std::string text(const Json& value, const char* key) {
  return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
}

// Four significant digits: 12.3456 becomes 12.35 and 123456 becomes 1.235e+05. A null, which
// JsonWriter writes for NaN and infinities, gives n/a.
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

// The result points into run, so it is valid only while run lives unchanged; null when no figure
// has the id.
const Json* figureWithId(const Json& run, const std::string& id) {
  if (!run.contains("figures")) return nullptr;
  for (const Json& figure : run["figures"]) {
    if (text(figure, "id") == id) return &figure;
  }
  return nullptr;
}

// Takes a null figure so that a failed figureWithId can be passed straight in.
const Json* targetOf(const Json* figure, const std::string& statistic) {
  if (!figure || !figure->contains("targets")) return nullptr;
  for (const Json& target : (*figure)["targets"]) {
    if (text(target, "statistic") == statistic) return &target;
  }
  return nullptr;
}

// The targets, one row each, with every architecture's measured value and verdict.
void targetTable(html::Page& page, const std::vector<Json>& runs) {
  // Each run adds two columns, so a row below must add exactly two cells per run, in the same
  // order.
  std::vector<std::string> header = {"section", "figure", "target"};
  for (const Json& run : runs) {
    header.push_back(architecture(run) + " measured");
    header.push_back(architecture(run) + " met");
  }
  std::vector<html::Row> rows;
  std::vector<int> met(runs.size(), 0), judged(runs.size(), 0);
  for (const Json& figure : runs.front().value("figures", Json::array())) {
    for (const Json& target : figure.value("targets", Json::array())) {
      const std::string statistic = text(target, "statistic");
      // A total reads as a bare bound, such as <= 0, other statistics by name, such as p99 <= 50.
      std::string bound = statistic == "total" ? "<= " : statistic + " <= ";
      html::Row row{
          {text(figure, "section"), text(figure, "label"), bound + number(target["limit"])},
          "good"};
      for (size_t r = 0; r < runs.size(); ++r) {
        // Matched by id and statistic, not by position, so runs may list their figures in
        // different orders.
        const Json* theirs = targetOf(figureWithId(runs[r], text(figure, "id")), statistic);
        // The empty second cell keeps the columns aligned; an absent target counts neither as met
        // nor as judged.
        if (!theirs) {
          row.cells.insert(row.cells.end(), {"not measured", ""});
          continue;
        }
        // The verdict is the one stored in the results, not worked out again here; without one the
        // target counts as not met.
        bool isMet = theirs->value("met", false);
        ++judged[r];
        met[r] += isMet;
        // One miss in any run marks the whole row.
        if (!isMet) row.cssClass = "bad";
        row.cells.push_back(number((*theirs)["measured"]));
        row.cells.push_back(isMet ? "yes" : "no");
      }
      rows.push_back(row);
    }
  }
  page.table(header, rows, "targets");
  std::string summary = "Targets met:";
  for (size_t r = 0; r < runs.size(); ++r) {
    summary += (r ? ", " : " ") + architecture(runs[r]) + " " + std::to_string(met[r]) + " of " +
               std::to_string(judged[r]);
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
    // The architecture in the id keeps the same figure of two architectures apart on the page.
    const std::string id = "cdf-" + architecture(run) + "-" + text(figure, "id");
    page.figure(figures::cdfOverlay(id, label + " (" + architecture(run) + ")",
                                    text(figure, "unit"), distributions),
                architecture(run) + ": " + label + ", through the driver and through the " +
                    baseline +
                    ", served from the same signals. A curve further right is slower; "
                    "the tail above the p99 line shows the rare long switches.");
  }
}

// Expects [time, count] pairs: [12.5, 3] becomes an event at 12.5 of 3 missed halves. Entries of
// another shape are dropped silently.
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
  // This return must come before targetTable, which reads runs.front().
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
  // Going through text converts the ordered JSON to the plain type, whose objects sort their keys.
  for (const Json& run : runs) data.push_back(nlohmann::json::parse(run.dump()));
  page.data(data);
  return page.text();
}

}  // namespace bench
