/*
 * Turns a filled StreamReport into one HTML page, and writes text to a file. The page is built
 * from top to bottom in one pass: the events are tallied by kind first, and those tallies feed
 * both the timeline's caption and the event table further down. The charts come from the figures
 * functions, while the captions repeat some of their calculations, so the two have to change
 * together. At the end reportData adds the measurements once more as JSON. The page is returned as
 * a string; writing it is a separate step that reports its own failure.
 */
#include "stream_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "html_page.h"

namespace {

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, which
// is ample for the short number formats used below.
std::string printed(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

nlohmann::json reportData(const StreamReport& report) {
  nlohmann::json data;
  data["driver"] = report.driverName;
  // Keyed by label, so a label that occurs twice keeps its last value, and an empty identity
  // leaves the key out altogether. The rows below become an array of pairs instead, which keeps
  // their order and any repeated label.
  for (const auto& [label, value] : report.identity) data["identity"][label] = value;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& [label, value] : report.rows) rows.push_back({label, value});
  data["rows"] = rows;
  data["nominalPeriodMs"] = report.periods.nominalMs;
  data["durationSeconds"] = report.periods.durationSeconds;
  data["periods"] = report.periods.periodsMs.size();
  // The first events with their times; the timeline draws them all.
  constexpr size_t kEventsInData = 1000;
  // Starting from an explicit array makes a stream without events give [] and not null.
  nlohmann::json events = nlohmann::json::array();
  for (size_t i = 0; i < report.events.size() && i < kEventsInData; ++i) {
    const figures::Event& event = report.events[i];
    events.push_back({{"seconds", event.seconds}, {"kind", event.kind}, {"count", event.count}});
  }
  data["events"] = events;
  // The full number, so a reader can tell that the list above was cut: 1500 events give 1000
  // entries and an eventCount of 1500.
  data["eventCount"] = report.events.size();
  nlohmann::json tones = nlohmann::json::array();
  for (const ToneRow& tone : report.tones) {
    nlohmann::json row = {{"input", tone.input}, {"name", tone.inputName}, {"found", tone.found}};
    // These keys exist only for a tone that was found; a reader has to check "found" before using
    // them.
    if (tone.found) {
      row["output"] = tone.output;
      row["offsetFrames"] = tone.offsetFrames;
      row["quality"] = tone.quality;
    }
    tones.push_back(row);
  }
  data["tones"] = tones;
  if (report.latenciesKnown) {
    data["latencies"] = {{"input", report.inputLatency}, {"output", report.outputLatency}};
  }
  data["exitCode"] = report.exitCode;
  return data;
}

}  // namespace

std::string streamReportPage(const StreamReport& report) {
  html::Page page("asioprobe stream: " + report.driverName);
  page.labelled(report.identity, "identity");
  page.heading("Summary");
  page.labelled(report.rows, "summary");

  page.heading("Callback periods over the run");
  // The three arrays share one index, and the caption below picks its numbers by position, so the
  // order of the kinds must not change alone. The strings must also match those in the figures'
  // table of kinds. A missed event with count 3 adds 1 to counted[0] and 3 to countedHalves[0].
  size_t counted[5] = {};
  long countedHalves[5] = {};
  const char* const kinds[] = {"missed", "repeated", "late", "reset", "recovered"};
  for (const figures::Event& event : report.events) {
    for (size_t k = 0; k < 5; ++k) {
      if (event.kind != kinds[k]) continue;
      ++counted[k];
      countedHalves[k] += event.count;
    }
  }
  const bool noPeriods = report.periods.periodsMs.empty();
  // Drawn even without periods, because the events still have marks to show. A default Frame
  // supplies the width for the caption, which holds as long as the charts change only the frame's
  // height.
  page.figure(figures::periodTimeline(report.periods, report.events),
              "Each pixel column spans " +
                  printed("%.3g", report.periods.durationSeconds / svg::Frame().width) +
                  " s of the run and shows the shortest and the longest callback period that "
                  "ended in it (" +
                  std::to_string(report.periods.periodsMs.size()) + " periods). Marks: " +
                  std::to_string(counted[0]) + " gaps (" + std::to_string(countedHalves[0]) +
                  " halves lost), " + std::to_string(counted[1]) + " repeated, " +
                  std::to_string(counted[2]) + " late halves, " + std::to_string(counted[3]) +
                  " reset requests, " + std::to_string(counted[4]) +
                  " restarts; hover over a mark for its time. Labels that find no room are left "
                  "out; their marks stay." +
                  (noPeriods ? " No data: no two buffer switches of one start came." : ""));
  if (!noPeriods) {
    // The same call with the same arguments that the figure makes for its axis, so the caption
    // names the limits actually drawn.
    const figures::AxisRange zoom =
        figures::jitterAxisRange(report.periods.periodsMs, report.periods.nominalMs);
    page.figure(figures::periodJitterTimeline(report.periods),
                "The same periods on an axis chosen from the data, from " +
                    printed("%.3f", zoom.low) + " to " + printed("%.3f", zoom.high) +
                    " ms around the nominal period, so that its jitter shows; periods beyond it "
                    "are drawn at its edges.");
  }

  page.heading("Histogram of the callback periods");
  if (noPeriods) {
    page.paragraph("No data: no two buffer switches of one start came, so there is no period.");
  } else {
    // The divisor 100 has to equal the number of bins in periodHistogram: an axis top of 20 ms
    // gives bins of 0.2 ms.
    page.figure(figures::periodHistogram(report.periods),
                "Periods per bin of " +
                    printed("%.3g", figures::periodAxisTop(report.periods.periodsMs,
                                                           report.periods.nominalMs) /
                                        100) +
                    " ms on a log scale; the red bar at the right holds the longer ones.");
  }

  if (!report.events.empty()) {
    page.heading("Events");
    // The counts by kind first, then the first events in time; the timeline marks them all.
    std::vector<html::Row> kindRows;
    for (size_t k = 0; k < 5; ++k) {
      if (counted[k] == 0) continue;
      kindRows.push_back({{figures::eventName(kinds[k]), std::to_string(counted[k]),
                           std::to_string(countedHalves[k])},
                          kinds[k]});
    }
    page.table({"event", "times", "count"}, kindRows, "event-kinds");
    std::vector<html::Row> rows;
    constexpr size_t kListed = 20;
    // Takes the events in the order the report holds them; nothing here sorts them. With 25 events
    // the table has 20 rows and the paragraph below says 5 more.
    for (size_t i = 0; i < report.events.size() && i < kListed; ++i) {
      const figures::Event& event = report.events[i];
      rows.push_back({{printed("%.3f s", event.seconds), figures::eventName(event.kind),
                       std::to_string(event.count)},
                      event.kind});
    }
    page.table({"time", "event", "count"}, rows, "events");
    if (report.events.size() > kListed) {
      page.paragraph("\u2026 and " + std::to_string(report.events.size() - kListed) +
                     " more events, all marked on the timeline.");
    }
  }

  page.heading("Round trip per input");
  std::vector<html::Row> tones;
  for (const ToneRow& tone : report.tones) {
    if (!tone.found) {
      // Six cells like the header, the last three empty, so the columns stay aligned.
      tones.push_back({{std::to_string(tone.input), tone.inputName, "no tone", "", "", ""}, "bad"});
      continue;
    }
    // Frames become milliseconds through the sample rate, which must therefore be set whenever a
    // tone was found or the latencies are known: 480 frames at 48000 Hz print as 10.000.
    tones.push_back(
        {{std::to_string(tone.input), tone.inputName,
          std::to_string(tone.output) + " " + tone.outputName, std::to_string(tone.offsetFrames),
          printed("%.3f", tone.offsetFrames * 1000.0 / report.sampleRate), tone.quality},
         "good"});
  }
  page.table({"input", "name", "tone of output", "samples", "ms", "quality"}, tones, "tones");
  if (report.latenciesKnown) {
    page.paragraph(
        "The driver reports an input latency of " + std::to_string(report.inputLatency) +
        " and an output latency of " + std::to_string(report.outputLatency) + " samples: " +
        std::to_string(report.inputLatency + report.outputLatency) + " samples together (" +
        printed("%.3f", (report.inputLatency + report.outputLatency) * 1000.0 / report.sampleRate) +
        " ms).");
  }
  page.heading("Result");
  page.paragraph(report.result + " (exit code " + std::to_string(report.exitCode) + ")");
  page.data(reportData(report));
  return page.text();
}

// Binary mode keeps line ends as they are, and an existing file is replaced. After a failed write
// a partial file can remain. error must point to a string, since each failure assigns to it.
bool writeTextFile(const std::string& path, const std::string& text, std::string* error) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved at once, because fclose may overwrite errno before the message is put together.
  int writeError = errno;
  // Closed even after a failed write, so the handle is released. fclose also flushes what is still
  // buffered, so a full disk may show only here.
  bool closed = fclose(file) == 0;
  if (!written || !closed) {
    *error = "cannot write " + path + ": " + strerror(written ? errno : writeError);
    return false;
  }
  return true;
}
