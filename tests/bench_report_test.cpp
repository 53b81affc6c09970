// The benchmark's report: targets judged on the right statistic, sections in their order, and
// the verdicts the table and the JSON give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/html_report.h"
#include "bench/report.h"

namespace {

// Builds small benchmark reports by hand and checks what comes out of them: the verdict stored
// with each target, the text table, the JSON and the HTML page. Each test follows one path: create
// a report with its section names, add a figure to a section, attach a baseline or curves, add
// targets, then render. Sections appear in the order given to the constructor, not in the order
// their figures were added. The console table and the page are built from the same report, so
// their verdicts and counts have to agree.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BenchReportTest, TargetsAreJudgedOnTheirStatistic) {
  bench::Report report({"switch"});
  bench::Figure& figure =
      report.addDistribution("switch", "overhead", "signal -> callback", "us", {10, 11, 12, 100});
  // The baseline goes in before the targets, because the ratio targets divide by its statistics.
  // The medians are 11.5 and 10.5, each the mean of the two middle samples.
  figure.baseline = bench::summarize({10, 10, 11, 50});
  bench::addTarget(figure, "median ratio", 1.05);  // 11.5 / 10.5 = 1.095: missed
  bench::addTarget(figure, "p99 ratio", 2.0);      // 100 / 50 = 2: met, the bound is inclusive
  bench::addTarget(figure, "max", 100.0);          // met
  bench::addTarget(figure, "median", 11.0);        // 11.5: missed
  // Stops the test here if a target is absent, since the loop below indexes four entries.
  ASSERT_EQ(figure.targets.size(), 4u);
  const struct {
    double measured;
    bool met;
  } expected[] = {{11.5 / 10.5, false}, {2.0, true}, {100.0, true}, {11.5, false}};
  // Targets keep the order in which they were added, so index i pairs with row i of the expected
  // values.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(figure.targets[i].measured, expected[i].measured)
        << figure.targets[i].statistic;
    EXPECT_EQ(figure.targets[i].met, expected[i].met) << figure.targets[i].statistic;
  }
}

TEST(BenchReportTest, TotalsMeetZeroOnlyWhenCountedOverSomething) {
  bench::Report report({"audio"});
  // A zero total over zero samples misses its target: a run that counted nothing does not prove
  // that nothing happened.
  const struct {
    int64_t total;
    size_t samples;
    bool met;
  } cases[] = {{0, 90000, true}, {3, 90000, false}, {0, 0, false}};
  for (const auto& c : cases) {
    // All three cases reuse one id in one report, yet each must get a figure of its own. With a
    // shared figure, targets[0] would still hold the first case's verdict and the second case
    // would fail.
    bench::Figure& figure =
        report.addTotal("audio", "allocations", "allocations", c.total, c.samples);
    bench::addTarget(figure, "total", 0);
    EXPECT_EQ(figure.targets[0].met, c.met) << c.total << " over " << c.samples;
  }
}

TEST(BenchReportTest, RatioWithoutABaselineJudgesNothingAsMet) {
  bench::Report report({"switch"});
  bench::Figure& figure = report.addDistribution("switch", "alone", "alone", "us", {1, 2, 3});
  bench::addTarget(figure, "median ratio", 1.05);
  EXPECT_FALSE(figure.targets[0].met);
  EXPECT_FALSE(figure.medianRatio().has_value());
}

TEST(BenchReportTest, TableAndJsonShowSectionsInOrderAndTheVerdicts) {
  bench::Report report({"1. first", "2. second"});
  // The figure of the second section is added first, so the order checks below fail if figures
  // come out in insertion order.
  bench::addTarget(report.addTotal("2. second", "traces", "trace lines", 2, 500), "total", 0);
  bench::addTarget(report.addDistribution("1. first", "start", "start", "ms", {12.0, 13.0}), "max",
                   15.0);
  std::vector<const bench::Figure*> ordered = report.ordered();
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0]->id, "start");
  EXPECT_EQ(ordered[1]->id, "traces");

  bench::Machine machine;
  machine.date = "2026-12-22 16:00";
  machine.cpu = "Test CPU";
  machine.processors = 4;
  machine.system = "Wine 8.0";
  machine.qpcFrequency = 10000000;
  std::string table = report.table(machine, "quick run");
  // If the first name were absent, find would give npos, the largest value, and the comparison
  // would fail. The check for the missed line below also proves that the second name is there.
  EXPECT_LT(table.find("1. first"), table.find("2. second")) << table;
  EXPECT_TRUE(contains(table, "Test CPU, 4 processors, Wine 8.0")) << table;
  // The maximum of 13 is within 15, while the total of 2 exceeds 0: one target of two.
  EXPECT_TRUE(contains(table, "targets met: 1 of 2")) << table;
  EXPECT_TRUE(contains(table, "missed: 2. second, trace lines: total 2 > 0")) << table;

  std::string json = report.json(machine, "quick run");
  // The line break and indentation are part of the match, so this also fixes that the label
  // directly follows the id.
  EXPECT_TRUE(contains(json, "\"id\": \"traces\",\n      \"label\": \"trace lines\"")) << json;
  EXPECT_TRUE(contains(json, "\"total\": 2,\n      \"samples\": 500")) << json;
  EXPECT_TRUE(contains(json, "\"met\": false")) << json;
  EXPECT_TRUE(contains(json, "\"met\": true")) << json;
  EXPECT_LT(json.find("\"start\""), json.find("\"traces\"")) << json;
}

// The line of the table that starts with `label`.
std::string rowOf(const std::string& table, const std::string& label) {
  // The leading newline ties the label to the start of a row, so the same word further along a
  // line does not match. The first such row wins.
  size_t begin = table.find("\n" + label);
  if (begin == std::string::npos) return "";
  // Steps past the newline just matched; otherwise the search for the row's end would find that
  // same newline and return an empty row.
  ++begin;
  // On a last row without a newline the length becomes huge, and substr cuts it at the end of the
  // text.
  return table.substr(begin, table.find('\n', begin) - begin);
}

// A figure with a baseline has its own row, the baseline's and the ratio's: each target stands on
// the row of its unit, and the console counts targets as the page does, one by one.
TEST(BenchReportTest, TargetsStandOnTheRowOfTheirUnitAndConsoleAndPageCountAlike) {
  bench::Report report({"control"});
  bench::Figure& start =
      report.addDistribution("control", "start", "start", "ms", {14.0, 14.5, 15.5});
  start.baselineLabel = "bare loop start";
  start.baseline = bench::summarize({1.0, 1.0, 1.0});
  // Judged on the figure's own maximum, in ms; the next target is judged on 14.5 / 1.0, a plain
  // factor. That difference in unit decides the row each one stands on.
  bench::addTarget(start, "max", 15.0);           // 15.5: missed
  bench::addTarget(start, "median ratio", 20.0);  // 14.5: met
  bench::addTarget(report.addDistribution("control", "stop", "stop", "ms", {2.0}), "max", 5.0);
  // Without a baseline there is no ratio row: its ratio target, never met, stands on its row.
  bench::addTarget(report.addDistribution("control", "alone", "alone", "ms", {1.0}), "median ratio",
                   2.0);
  bench::Machine machine;
  machine.architecture = "x86";
  const std::string table = report.table(machine, "quick run");
  const struct {
    const char* label;
    const char* target;  // what the row must carry, or "" for no target
    const char* verdict;
  } rows[] = {
      {"start ", "max <= 15.0", "MISSED"},          {"  bare loop start", "", ""},
      {"  ratio", "median ratio <= 20.0", "yes"},   {"stop ", "max <= 5.00", "yes"},
      {"alone ", "median ratio <= 2.00", "MISSED"},
  };
  for (const auto& row : rows) {
    const std::string line = rowOf(table, row.label);
    // An empty row has to end the test: the verdict check below subtracts from the line's length.
    ASSERT_FALSE(line.empty()) << row.label << " in\n" << table;
    if (*row.target) {
      EXPECT_TRUE(contains(line, row.target)) << line;
      // Compares the very end of the row, so the verdict must be its last text, with no padding
      // after it.
      EXPECT_EQ(line.substr(line.size() - std::string(row.verdict).size()), row.verdict) << line;
    } else {
      EXPECT_FALSE(contains(line, "<=")) << line;
    }
  }
  EXPECT_FALSE(contains(rowOf(table, "start "), "ratio")) << table;
  EXPECT_FALSE(contains(rowOf(table, "  ratio"), "max")) << table;
  // Met are the ratio of start and the maximum of stop; missed are the maximum of start and the
  // ratio of alone. The newline keeps a longer number from matching.
  EXPECT_TRUE(contains(table, "targets met: 2 of 4\n")) << table;
  EXPECT_TRUE(contains(table, "missed: control, start: max 15.500 > 15.0")) << table;

  const std::string page = bench::benchReportPage({report.data(machine, "quick run")});
  EXPECT_TRUE(contains(page, "Targets met: x86 2 of 4.")) << page;
  // The page escapes the comparison sign and writes yes or no where the table writes yes or
  // MISSED.
  EXPECT_TRUE(contains(page, "<td>median ratio &lt;= 20.0</td><td>14.5 x</td><td>yes</td>"))
      << page;
  EXPECT_TRUE(contains(page, "<td>max &lt;= 15.0</td><td>15.5 ms</td><td>no</td>")) << page;
}

TEST(BenchReportTest, JsonEscapesTextAndWritesNoNumberItLacks) {
  bench::Report report({"switch"});
  bench::Figure& figure =
      report.addDistribution("switch", "quoted", "say \"hi\" C:\\bench\n", "us", {1.0, 2.0});
  figure.baseline = bench::Summary{};  // a zero baseline: no ratio
  figure.baselineLabel = "bare";
  std::string json = report.json(bench::Machine{}, "");
  EXPECT_TRUE(contains(json, "\"label\": \"say \\\"hi\\\" C:\\\\bench\\n\"")) << json;
  // JSON cannot express infinity or NaN, so a ratio over a zero median has to become null. It is
  // not the measured median, which is 1.5 below.
  EXPECT_TRUE(contains(json, "\"median\": null")) << json;
  // Parsing throws on malformed text, so this line checks the whole document, not just the escaped
  // label.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
  EXPECT_EQ(parsed["figures"][0]["measured"]["median"], 1.5) << json;
}

// The report's drawing data go through the results file and come back the same.
TEST(BenchReportTest, DrawingDataSurviveTheResultsFile) {
  bench::Report report({"switch", "scale"});
  bench::Figure& figure = report.addDistribution("switch", "overhead", "switch", "us", {1, 10});
  figure.cdf = {{1.0, 0.5}, {10.0, 1.0}};
  figure.baselineCdf = {{2.0, 1.0}};
  bench::LongRunTimeline timeline;
  timeline.seconds = 60;
  timeline.driver = {{12.5, "missed", 2}};
  report.setLongRunTimeline(timeline);
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(report.json(bench::Machine{}, ""));
  std::vector<svg::CdfPoint> back = bench::cdfFromJson(parsed["figures"][0]["cdf"]["measured"]);
  // Guards the access to back[1].
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].value, 10.0);
  EXPECT_EQ(back[1].fraction, 1.0);
  EXPECT_EQ(bench::cdfFromJson(parsed["figures"][0]["cdf"]["baseline"]).size(), 1u);
  // Only the time and the number of halves are written; the kind of the event is dropped.
  EXPECT_EQ(parsed["longRunMissed"]["driver"].dump(), "[[12.5,2]]");
  // A side without events must still be an empty array: a key that was absent would read as null
  // here.
  EXPECT_EQ(parsed["longRunMissed"]["bareLoop"].dump(), "[]");
}

// The page drawn from two architectures' results: each target with both verdicts, a CDF
// overlay per architecture, the long run's strip, and nothing fetched from anywhere.
TEST(BenchReportTest, PageShowsBothArchitecturesTargetsAndFigures) {
  std::vector<nlohmann::ordered_json> runs;
  for (const char* architecture : {"x86", "x64"}) {
    bench::Report report({"switch"});
    // The comparison needs a std::string, as two char pointers would compare by address. At 10 us
    // x64 meets the median target of 15, and at 20 us x86 misses it.
    const bool fast = std::string(architecture) == "x64";
    bench::Figure& figure =
        report.addDistribution("switch", "switch_overhead", "switch", "us", {fast ? 10.0 : 20.0});
    bench::addTarget(figure, "median", 15.0);
    figure.cdf = {{10.0, 0.5}, {100.0, 1.0}};
    figure.baselineCdf = {{12.0, 1.0}};
    bench::LongRunTimeline timeline;
    timeline.seconds = 60;
    timeline.driver = {{30.0, "missed", 3}};
    report.setLongRunTimeline(timeline);
    bench::Machine machine;
    machine.architecture = architecture;
    // The page is drawn from this JSON alone; the report itself ends with the loop pass.
    runs.push_back(report.data(machine, "quick run"));
  }
  const std::string page = bench::benchReportPage(runs);
  // One row per target, with a measured value and a verdict for each architecture in the order of
  // the runs.
  EXPECT_TRUE(contains(
      page, "<td>median &lt;= 15.0</td><td>20 us</td><td>no</td><td>10 us</td><td>yes</td>"))
      << page;
  // One missed architecture is enough to mark the shared row, even though x64 met the target.
  EXPECT_TRUE(contains(page, "<tr class=\"bad\">")) << page;
  EXPECT_TRUE(contains(page, "Targets met: x86 0 of 1, x64 1 of 1.")) << page;
  // The architecture is part of each id, so the drawings of two runs with the same figure do not
  // collide in one page.
  for (const char* id :
       {"cdf-x86-switch_overhead", "cdf-x64-switch_overhead", "long-run-x86", "long-run-x64"}) {
    EXPECT_TRUE(contains(page, std::string("id=\"") + id + "\"")) << id;
  }
  EXPECT_TRUE(contains(page, "class=\"cdf driver\"")) << page;
  EXPECT_TRUE(contains(page, "class=\"cdf bare\"")) << page;
  // This content security policy makes the browser refuse every load that no other directive
  // allows; the next check looks at the markup itself.
  EXPECT_TRUE(contains(page, "default-src 'none'")) << page;
  EXPECT_FALSE(contains(page, "src=\"http")) << page;
}

}  // namespace
