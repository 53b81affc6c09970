// The reports' drawing: where values land in pixels, how a long series is cut down to one
// minimum and maximum per pixel column, and the coordinates a chart writes for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "figures.h"
#include "svg.h"

namespace {

// The upward scale is given its pixel range reversed (236 down to 16), so a larger value gets a
// smaller y: 0.5 lands at 236 - 0.5 * 110 = 181. Calling a scale extrapolates past its domain,
// while clamp holds the result between the two range ends, whichever of them is larger. On the log
// scale a decade is 100 pixels here, and zero, which has no logarithm, still gets a finite pixel.
TEST(ReportSvg, ScalesMapValuesToPixels) {
  const svg::Scale across = svg::Scale::linear(0.0, 60.0, 64.0, 864.0);
  const svg::Scale up = svg::Scale::linear(0.0, 2.0, 236.0, 16.0);  // y grows upwards
  const svg::Scale log = svg::Scale::logarithmic(1.0, 1000.0, 0.0, 300.0);
  const struct {
    const char* name;
    // A reference, so the three scales above must outlive the table.
    const svg::Scale& scale;
    double value;
    double pixel;
    double clamped;
  } cases[] = {
      {"linear start", across, 0.0, 64.0, 64.0},
      {"linear middle", across, 30.0, 464.0, 464.0},
      {"linear end", across, 60.0, 864.0, 864.0},
      {"linear past the end", across, 90.0, 1264.0, 864.0},
      {"upwards: 0 at the bottom", up, 0.0, 236.0, 236.0},
      {"upwards: 0.5", up, 0.5, 181.0, 181.0},
      {"upwards: above the top", up, 4.0, -204.0, 16.0},
      {"log: 1", log, 1.0, 0.0, 0.0},
      {"log: 10", log, 10.0, 100.0, 100.0},
      {"log: 1000", log, 1000.0, 300.0, 300.0},
      {"log: below the domain", log, 0.1, -100.0, 0.0},
      {"log: zero goes three decades below", log, 0.0, -300.0, 0.0},
  };
  for (const auto& test : cases) {
    EXPECT_NEAR(test.scale(test.value), test.pixel, 1e-9) << test.name;
    EXPECT_NEAR(test.scale.clamp(test.value), test.clamped, 1e-9) << test.name;
  }
}

// Joins the values through tickLabel, so the tick test below compares rounded labels and a
// floating point residue in a tick does not show.
std::string joined(const std::vector<double>& values) {
  std::string text;
  for (double value : values) {
    if (!text.empty()) text += " ";
    text += svg::tickLabel(value);
  }
  return text;
}

// The count is a wish, not a promise. On a linear scale the step goes up to the next 1, 2 or 5
// times a power of ten: 60 / 10 = 6 becomes 10 and gives seven ticks, 1.4 / 5 = 0.28 becomes 0.5.
// Ticks stay inside the domain, so 1.5 is not written for a domain ending at 1.4. A log scale of
// two decades gets 1, 2 and 5 in each decade, one of six decades the powers of ten alone.
TEST(ReportSvg, TicksAreRoundValues) {
  const struct {
    svg::Scale scale;
    int count;
    const char* expected;
  } cases[] = {
      {svg::Scale::linear(0, 60, 0, 1), 10, "0 10 20 30 40 50 60"},
      {svg::Scale::linear(0, 1.4, 0, 1), 5, "0 0.5 1"},
      {svg::Scale::linear(0, 1.333, 0, 1), 4, "0 0.5 1"},
      {svg::Scale::linear(0.25, 0.5, 0, 1), 5, "0.25 0.3 0.35 0.4 0.45 0.5"},
      {svg::Scale::logarithmic(1, 100, 0, 1), 6, "1 2 5 10 20 50 100"},
      {svg::Scale::logarithmic(0.1, 100000, 0, 1), 6, "0.1 1 10 100 1000 10000 100000"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(joined(svg::ticks(test.scale, test.count)), test.expected);
  // A tick label has at most three decimals and drops trailing zeros; a value that rounds to zero
  // loses its minus sign.
  EXPECT_EQ(svg::tickLabel(0.6667), "0.667");
  EXPECT_EQ(svg::tickLabel(-0.0001), "0");
  // A coordinate has one decimal and keeps it even when it is zero, unlike a tick label. The chart
  // test below matches its text against this format.
  EXPECT_EQ(svg::coordinate(12.345), "12.3");
  EXPECT_EQ(svg::coordinate(-0.01), "0.0");
}

// Writes each column as index:low..highxcount, so one string comparison covers which columns
// exist, their order, extremes and counts.
std::string columnsText(const std::vector<svg::Column>& columns) {
  std::string text;
  for (const svg::Column& c : columns) {
    if (!text.empty()) text += " ";
    text += std::to_string(c.index) + ":" + svg::tickLabel(c.low) + ".." + svg::tickLabel(c.high) +
            "x" + std::to_string(c.count);
  }
  return text;
}

// Positions and values are parallel lists. A position falls in column floor((position - first) /
// (last - first) * columns): 1.0 in [0, 4] with 4 columns gives column 1. By that rule 4.0 would
// give column 4, one past the end, so the last position is put in column 3 instead.
TEST(ReportSvg, DecimationKeepsTheExtremesOfEachColumn) {
  const struct {
    const char* name;
    std::vector<double> positions;
    std::vector<double> values;
    double first, last;
    size_t columns;
    const char* expected;
  } cases[] = {
      {"one value per column", {0.5, 1.5, 2.5}, {7, 8, 9}, 0, 3, 3, "0:7..7x1 1:8..8x1 2:9..9x1"},
      {"several per column: min and max",
       {0.1, 0.2, 0.3, 1.1, 1.9},
       {5, 1, 9, 4, 4},
       0,
       2,
       2,
       "0:1..9x3 1:4..4x2"},
      {"empty columns are left out", {0.1, 3.9}, {1, 2}, 0, 4, 4, "0:1..1x1 3:2..2x1"},
      {"the last position lands in the last column", {4.0}, {3}, 0, 4, 4, "3:3..3x1"},
      {"outside the span: dropped", {-1.0, 5.0, 2.0}, {1, 2, 3}, 0, 4, 4, "2:3..3x1"},
      {"a column boundary belongs to the right", {1.0}, {6}, 0, 4, 4, "1:6..6x1"},
      {"no columns", {1.0}, {6}, 0, 4, 0, ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(columnsText(
                  svg::decimate(test.positions, test.values, test.first, test.last, test.columns)),
              test.expected)
        << test.name;
  }
}

TEST(ReportSvg, NinetyThousandPeriodsBecomeOneStrokePerPixel) {
  std::vector<double> seconds, periods;
  for (int i = 0; i < 90000; ++i) {
    seconds.push_back(i * (60.0 / 90000));
    // Sample 45000 lies at 30 s, the middle of the span, which is where column 400 of 800 begins;
    // its neighbour 399 must not see the 5.0.
    periods.push_back(i == 45000 ? 5.0 : 0.667);
  }
  std::vector<svg::Column> columns = svg::decimate(seconds, periods, 0.0, 60.0, 800);
  // With no column left out, a column's place in the vector is also its index, which the lookups
  // of 400 and 399 below rely on.
  ASSERT_EQ(columns.size(), 800u);
  size_t total = 0;
  for (const svg::Column& column : columns) total += column.count;
  // A column spans 112.5 samples, so the counts per column differ; the total shows that no sample
  // is lost or counted twice at a boundary.
  EXPECT_EQ(total, 90000u);
  EXPECT_DOUBLE_EQ(columns[400].high, 5.0) << "the one long period survives in its column";
  EXPECT_DOUBLE_EQ(columns[399].high, 0.667);
}

// Four bins over [0, 4) give five counts, the last for the overflow. A value on an inner edge
// belongs to the bin on its right: 1.0 is counted with 1.5, not with 0.9.
TEST(ReportSvg, HistogramBinsAndOverflow) {
  const struct {
    std::vector<double> values;
    const char* expected;
  } cases[] = {
      {{0.0, 0.9, 1.0, 1.5, 3.99}, "2 2 0 1 0"},
      {{4.0, 100.0, -1.0}, "1 0 0 0 2"},  // at or above the top: the extra bin; below: the first
      {{}, "0 0 0 0 0"},
  };
  for (const auto& test : cases) {
    std::string text;
    for (size_t count : svg::histogram(test.values, 0.0, 4.0, 4)) {
      if (!text.empty()) text += " ";
      text += std::to_string(count);
    }
    EXPECT_EQ(text, test.expected);
  }
}

// The points are spaced evenly in the logarithm from the least positive value to the largest, here
// 1, 10 and 100. Each fraction is the share of values at or below its point: 1 of 4, 3 of 4, 4 of
// 4. The input needs no sorting.
TEST(ReportSvg, CdfPointsAreLogSpacedFractions) {
  std::vector<svg::CdfPoint> points = svg::cdfPoints({100.0, 1.0, 10.0, 10.0, 0.0}, 3);
  ASSERT_EQ(points.size(), 3u);
  const double values[] = {1.0, 10.0, 100.0};
  const double fractions[] = {0.25, 0.75, 1.0};  // the zero is left out: four values
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(points[i].value, values[i], 1e-9) << i;
    EXPECT_DOUBLE_EQ(points[i].fraction, fractions[i]) << i;
  }
  // Equal values leave no span to divide, so a single point comes back, whatever number was asked
  // for.
  EXPECT_EQ(svg::cdfPoints({5.0, 5.0}, 10).size(), 1u) << "one value: one point";
  EXPECT_TRUE(svg::cdfPoints({}, 10).empty());
}

// The timeline's marks and strokes, read back from the SVG text.
TEST(ReportSvg, ChartWritesStrokesAndMarksWhereTheValuesLie) {
  // The frame runs from x 10 to 14 and from y 20 to 120. With the scales below, one unit across is
  // 1 pixel and one unit up is 10 pixels, which the expected paths can be worked out from.
  svg::Frame frame;
  frame.left = 10;
  frame.top = 20;
  frame.width = 4;
  frame.height = 100;
  svg::Chart chart("c", "t", frame, svg::Scale::linear(0, 4, 10, 14),
                   svg::Scale::linear(0, 10, 120, 20));
  EXPECT_EQ(chart.pixelColumns(), 4u);
  // A column is its index, low, high and count. The stroke is drawn at the column's centre, hence
  // x 10.5 for index 0 and 13.5 for index 3.
  chart.columns({{0, 2.0, 5.0, 3}, {3, 7.0, 7.0, 1}}, "period-range");
  chart.mark(2.5, "reset", "a reset request", "reset");
  chart.tick(1.0, "late", "a late half", 12);
  // Bars take the bin edges, one more than the counts: the 5 spans edges 0 to 1, so it is 1 pixel
  // wide and 50 high, from y 70 down to 120.
  chart.bars({0, 1, 2}, {5, 0}, "histogram-bar");
  std::string text = chart.text();
  // Column 0 from 5 down to 2; column 3 a one-pixel stroke at 7.
  EXPECT_NE(text.find("<path class=\"period-range\" d=\"M10.5 70.0V100.0M13.5 50.0V51.0\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<path class=\"mark reset\" data-seconds=\"2.5\" d=\"M12.5 20.0V120.0\">"),
            std::string::npos)
      << text;
  // A tick only 12 pixels up from the bottom.
  EXPECT_NE(text.find("<path class=\"mark late\" data-seconds=\"1\" d=\"M11.0 108.0V120.0\">"),
            std::string::npos)
      << text;
  // A bar per non-zero bin, from the bottom up; the empty bin draws nothing.
  EXPECT_NE(text.find("<rect class=\"histogram-bar\" x=\"10.0\" y=\"70.0\" width=\"1.0\" "
                      "height=\"50.0\"/>"),
            std::string::npos)
      << text;
  // The empty bin would start at edge 1, x 11.0.
  EXPECT_EQ(text.find("histogram-bar\" x=\"11.0\""), std::string::npos) << text;
}

// Labels of marks never overlap and never leave the frame [0, 100]: 3 rows, 4 pixels apart.
TEST(ReportSvg, MarkLabelsTakeTheFirstRowWithRoomAndStayInsideTheFrame) {
  const struct {
    const char* name;
    // A request is the mark's x and the label's width. A label normally starts 4 pixels right of
    // its mark: {10, 20} covers 14 to 34, so one wanting to start at 24 moves to row 1, while one
    // starting at 44 fits in row 0 again. At x 95 it would end at 119, past the frame, so it ends
    // at 91 instead. Rows are given out in order of x, but the results keep the order of the
    // requests.
    std::vector<svg::LabelRequest> requests;
    const char* expected;  // per label: row@x, "<" when it ends at x, "-" when left out
  } cases[] = {
      {"far apart", {{10, 20}, {60, 20}}, "0@14 0@64"},
      {"close: the next row", {{10, 20}, {20, 20}}, "0@14 1@24"},
      {"a gap label beside a reset label", {{10, 6}, {12, 30}}, "0@14 1@16"},
      {"room again in the first row", {{10, 20}, {20, 20}, {40, 10}}, "0@14 1@24 0@44"},
      {"no row left", {{10, 20}, {11, 20}, {12, 20}, {13, 20}}, "0@14 1@15 2@16 -"},
      {"at the right edge: left of the mark", {{95, 20}}, "0@91<"},
      {"in order of the marks, whatever the order given", {{20, 20}, {10, 20}}, "1@24 0@14"},
      {"too wide for either side", {{50, 200}}, "-"},
  };
  for (const auto& test : cases) {
    std::string text;
    for (const svg::PlacedLabel& label : svg::placeLabels(test.requests, 0, 100, 3, 4)) {
      if (!text.empty()) text += " ";
      text += label.shown ? std::to_string(label.lane) + "@" + svg::tickLabel(label.x) +
                                (label.anchoredAtEnd ? "<" : "")
                          : "-";
    }
    EXPECT_EQ(text, test.expected) << test.name;
  }
}

// The zoomed axis follows the spread of the periods, not their extremes.
TEST(ReportSvg, JitterAxisFromThePercentilesAroundTheNominalPeriod) {
  // The half width is 1.25 times the spread around the nominal period, with a floor of 0.02: 0.1 *
  // 1.25 = 0.125 gives 5.208 to 5.458, and no spread or no periods give 5.313 to 5.353.
  std::vector<double> steady(1000, 5.333);
  std::vector<double> jitter;
  for (int i = 0; i < 1000; ++i) jitter.push_back(5.333 + (i % 2 ? 0.1 : -0.1));
  std::vector<double> withOutliers = jitter;
  withOutliers[3] = 40.0;  // one of 1000: beyond the 99th percentile
  withOutliers[7] = 0.5;
  const struct {
    const char* name;
    std::vector<double> periods;
    double low, high;
  } cases[] = {
      {"no jitter: the least half width", steady, 5.313, 5.353},
      {"0.1 ms either side, a quarter more", jitter, 5.208, 5.458},
      {"rare outliers leave the axis alone", withOutliers, 5.208, 5.458},
      {"no periods", {}, 5.313, 5.353},
  };
  for (const auto& test : cases) {
    figures::AxisRange range = figures::jitterAxisRange(test.periods, 5.333);
    EXPECT_NEAR(range.low, test.low, 1e-9) << test.name;
    EXPECT_NEAR(range.high, test.high, 1e-9) << test.name;
  }
  EXPECT_EQ(figures::jitterAxisRange({0.01, 0.5}, 0.01).low, 0.0) << "never below 0";
}

TEST(ReportSvg, EventsAreGatheredPerColumnAndKind) {
  const std::vector<figures::Event> events = {
      {1.0, "missed", 2}, {1.1, "missed", 3}, {1.05, "reset", 1},
      {9.0, "missed", 1}, {0.9, "missed", 1},  // the same column as 1.0 and 1.1 at 10 columns over
                                               // 10 s
  };
  std::string text;
  // Ten columns over 10 s are 1 s wide. Events merge only when both column and kind agree: the
  // missed ones at 1.0 and 1.1 become two events with a count of 2 + 3 = 5, shown at 1.0, while
  // the reset at 1.05 stays apart. The missed groups come before the reset, although one of them
  // is later.
  for (const figures::GatheredEvent& event : figures::gather(events, 10.0, 10)) {
    text += event.kind + "@" + svg::tickLabel(event.seconds) + ":" + std::to_string(event.events) +
            "/" + std::to_string(event.count) + " ";
  }
  EXPECT_EQ(text, "missed@0.9:1/1 missed@1:2/5 missed@9:1/1 reset@1.05:1/1 ");
}

// The longest period is first held between two and ten nominal periods and only then rounded up to
// a tick, so the top may exceed the upper limit: 500 is cut to 6.67 and ends at 8.
TEST(ReportSvg, PeriodAxisTopFollowsTheLongestPeriodWithinLimits) {
  const struct {
    std::vector<double> periods;
    double nominal;
    double expected;
  } cases[] = {
      {{0.6, 0.7}, 0.667, 1.5},    // at least two nominal periods (1.334), up to a tick of 0.5
      {{0.6, 2.9}, 0.667, 3.0},    // the longest period, up to a tick of 1
      {{0.6, 500.0}, 0.667, 8.0},  // at most ten nominal periods (6.67), up to a tick of 2
      {{}, 5.333, 15.0},           // 10.666, up to a tick of 5
  };
  for (const auto& test : cases) {
    EXPECT_NEAR(figures::periodAxisTop(test.periods, test.nominal), test.expected, 1e-9)
        << test.nominal;
  }
}

}  // namespace
