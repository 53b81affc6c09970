/*
 * Draws the report's charts as SVG text from periods, events and distributions. Each chart
 * function follows the same path: it derives the axis ranges from its data, builds an svg::Chart
 * on a frame of the common width, adds the columns, marks or lines with their legend, and returns
 * the chart's text. Events pass through gather first, which merges those that would fall on the
 * same pixel column. The axis helpers are also used by the page that writes the captions, so a
 * change to them alters the text beside the charts too. No state survives a call.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace figures {
namespace {

// Every chart is as wide as the timeline, so that a report reads as one column.
svg::Frame standardFrame(double height) {
  svg::Frame frame;
  frame.height = height;
  return frame;
}

// The height of the timeline's short marks, in pixels.
constexpr double kShortMarkHeight = 12.0;

std::string seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f s", value);
  return text;
}

struct KindText {
  const char* kind;
  const char* legend;
  const char* one;   // one event: what it was
  const char* unit;  // what its count counts
};

// The first entry doubles as the fallback for a kind that is not listed, so its place matters.
constexpr KindText kKinds[] = {
    {"missed", "halves lost", "a gap", "halves lost"},
    {"repeated", "half repeated", "a repeated half", "repeated"},
    {"late", "half late", "a late half", "late"},
    {"reset", "reset request", "a reset request", "requests"},
    {"recovered", "stream restarted", "a restart", "restarts"},
};

// Returns a reference into the static table, so the texts stay valid for the whole run. An unknown
// kind gets the entry of "missed" and no error.
const KindText& kindText(const std::string& kind) {
  for (const KindText& entry : kKinds) {
    if (kind == entry.kind) return entry;
  }
  return kKinds[0];
}

}  // namespace

const char* eventName(const std::string& kind) { return kindText(kind).legend; }

// Merges the events of one kind that share a pixel column into one, with the earliest time, the
// number of events and the sum of their counts. Two gaps at 1.001 s and 1.002 s that lost 3 and 2
// halves become, in one column, a single entry at 1.001 s with events 2 and count 5. The result is
// sorted by kind alphabetically, then by column, and not by time across kinds.
std::vector<GatheredEvent> gather(const std::vector<Event>& events,
                                  double duration,
                                  size_t columns) {
  // Keyed by kind, then column; a map keeps them in order of both.
  std::map<std::pair<std::string, size_t>, GatheredEvent> byColumn;
  for (const Event& event : events) {
    // An event outside the run lands in the first or last column instead of an index out of range;
    // its stored time stays unclamped. duration must be positive here, which the callers ensure by
    // replacing 0 with 1.
    size_t column = svg::columnOf(std::clamp(event.seconds, 0.0, duration), 0.0, duration, columns);
    GatheredEvent& gathered = byColumn[{event.kind, column}];
    // events is still 0 for an entry the map has just created, whose time means nothing yet, so
    // the first event sets it regardless.
    if (gathered.events == 0 || event.seconds < gathered.seconds) gathered.seconds = event.seconds;
    gathered.kind = event.kind;
    ++gathered.events;
    gathered.count += event.count;
  }
  std::vector<GatheredEvent> result;
  for (const auto& entry : byColumn) result.push_back(entry.second);
  return result;
}

// The top of the period axis: the longest period, but at least 2 and at most 10 times the nominal
// one, rounded up to a tick. With a nominal 10 ms, a longest period of 13 ms gives 20 before
// rounding, and one of 500 ms gives 100, so a single long stall cannot flatten the rest.
double periodAxisTop(const std::vector<double>& periodsMs, double nominalMs) {
  // Written as a negation so that NaN takes this way out as well as zero and negative values.
  if (!(nominalMs > 0.0)) return 1.0;
  double longest = periodsMs.empty() ? 0.0 : *std::max_element(periodsMs.begin(), periodsMs.end());
  double top = std::clamp(longest, 2.0 * nominalMs, 10.0 * nominalMs);
  // Up to the next tick of a scale from 0 to that top.
  svg::Scale scale = svg::Scale::linear(0.0, top, 0.0, 1.0);
  std::vector<double> marks = svg::ticks(scale, 5);
  double step = marks.size() > 1 ? marks[1] - marks[0] : top;
  // The small subtraction keeps a top that already lies on a tick from moving up a whole step
  // through rounding error. With a step of 5, 23 becomes 25 and 20 stays 20.
  return std::ceil(top / step - 1e-9) * step;
}

std::string periodTimeline(const PeriodSeries& series, const std::vector<Event>& events) {
  const svg::Frame frame = standardFrame(240.0);
  // A stream without a duration still needs an axis of some length, since a scale from 0 to 0
  // could not place anything.
  const double duration = series.durationSeconds > 0.0 ? series.durationSeconds : 1.0;
  const double top = periodAxisTop(series.periodsMs, series.nominalMs);
  // The vertical scale runs from frame.bottom() to frame.top because y grows downwards in SVG. The
  // other charts do the same.
  svg::Chart chart("timeline", "callback periods over the run", frame,
                   svg::Scale::linear(0.0, duration, frame.left, frame.right()),
                   svg::Scale::linear(0.0, top, frame.bottom(), frame.top));
  chart.axes("time since the start (s)", "period (ms)", 10, 5);
  // One column per pixel with its shortest and longest period, so a long run stays small without
  // losing its outliers. The times and the periods are parallel lists: entry i of one belongs to
  // entry i of the other.
  chart.columns(
      svg::decimate(series.seconds, series.periodsMs, 0.0, duration, chart.pixelColumns()),
      "period-range");
  char nominal[48];
  snprintf(nominal, sizeof nominal, "nominal %.3f ms", series.nominalMs);
  chart.horizontal(series.nominalMs, "nominal", nominal);
  size_t legendIndex = 0;
  chart.legend(legendIndex++, "period-range", "min..max per pixel");
  std::vector<std::string> shownKinds;
  for (const GatheredEvent& event : gather(events, duration, chart.pixelColumns())) {
    const KindText& text = kindText(event.kind);
    // For the two merged gaps in one column the title reads "2 x a gap at 1.001 s: 5 halves lost".
    std::string title =
        event.events == 1 ? std::string(text.one) : std::to_string(event.events) + " x " + text.one;
    title += " at " + seconds(event.seconds) + ": " + std::to_string(event.count) + " " + text.unit;
    // Only gaps and resets carry a visible label; a gap shows the halves lost, summed over its
    // column. The other kinds have just the title.
    std::string label = event.kind == "reset" ? "reset" : "";
    if (event.kind == "missed") label = std::to_string(event.count);
    // Late halves lose nothing and restarts follow their reset mark: short ticks at the foot,
    // so that hundreds of them leave the periods in sight.
    if (event.kind == "late" || event.kind == "recovered") {
      chart.tick(event.seconds, event.kind, title, kShortMarkHeight);
    } else {
      chart.mark(event.seconds, event.kind, title, label);
    }
    // Each kind enters the legend once, at its first mark, so the legend lists only kinds that
    // occur.
    if (std::find(shownKinds.begin(), shownKinds.end(), event.kind) == shownKinds.end()) {
      shownKinds.push_back(event.kind);
      chart.legend(legendIndex++, event.kind, text.legend);
    }
  }
  return chart.text();
}

// A range centred on the nominal period, wide enough for the 1st and 99th percentile plus a
// quarter. With a nominal 10 ms and percentiles of 9.9 and 10.2 the reach is 0.2, half is 0.25,
// and the axis runs from 9.75 to 10.25.
AxisRange jitterAxisRange(const std::vector<double>& periodsMs, double nominalMs) {
  constexpr double kLeastHalfMs = 0.02;
  double reach = 0.0;
  if (!periodsMs.empty()) {
    std::vector<double> sorted = periodsMs;
    std::sort(sorted.begin(), sorted.end());
    const size_t last = sorted.size() - 1;
    // Both indices round outwards. Up to 100 periods they are the first and the last, so in a
    // short run even a single outlier widens the axis; from 101 on the extremes drop out.
    const double p1 = sorted[static_cast<size_t>(std::floor(0.01 * last))];
    const double p99 = sorted[static_cast<size_t>(std::ceil(0.99 * last))];
    reach = std::max(std::fabs(p99 - nominalMs), std::fabs(nominalMs - p1));
  }
  // The lower bound keeps a nearly perfect series from an axis of almost no height: a reach of
  // 0.004 ms would give 0.005 and gets 0.02.
  const double half = std::max(reach * 1.25, kLeastHalfMs);
  // Cut at 0, as a period cannot be negative; the nominal line is then no longer in the middle.
  return {std::max(0.0, nominalMs - half), nominalMs + half};
}

// Uses the same width, duration and columns as periodTimeline, so a moment has the same horizontal
// place in both charts. Only the vertical range differs, and the events are left out.
std::string periodJitterTimeline(const PeriodSeries& series) {
  const svg::Frame frame = standardFrame(160.0);
  const double duration = series.durationSeconds > 0.0 ? series.durationSeconds : 1.0;
  const AxisRange range = jitterAxisRange(series.periodsMs, series.nominalMs);
  svg::Chart chart("timeline-zoom", "callback periods around the nominal period", frame,
                   svg::Scale::linear(0.0, duration, frame.left, frame.right()),
                   svg::Scale::linear(range.low, range.high, frame.bottom(), frame.top));
  chart.axes("time since the start (s)", "period (ms)", 10, 5);
  chart.columns(
      svg::decimate(series.seconds, series.periodsMs, 0.0, duration, chart.pixelColumns()),
      "period-range");
  char nominal[48];
  snprintf(nominal, sizeof nominal, "nominal %.3f ms", series.nominalMs);
  chart.horizontal(series.nominalMs, "nominal", nominal);
  chart.legend(0, "period-range", "min..max per pixel");
  return chart.text();
}

std::string periodHistogram(const PeriodSeries& series) {
  const svg::Frame frame = standardFrame(200.0);
  const double top = periodAxisTop(series.periodsMs, series.nominalMs);
  constexpr size_t kBins = 100;
  // The result has one entry more than kBins: counts[kBins] holds the periods beyond the axis top
  // and is drawn on its own below.
  std::vector<size_t> counts = svg::histogram(series.periodsMs, 0.0, top, kBins);
  // At least 1, because the logarithm below has no value for an empty series.
  size_t most = std::max<size_t>(1, *std::max_element(counts.begin(), counts.end()));
  // Counts on a log axis: the rare long periods stay visible beside the thousands on time.
  const double binWidth = top / kBins;
  // The axis is two bins longer than top: one stays empty as a gap, the other takes the overflow
  // bar. The count axis starts at 0.5 so that a bin with a single period still has height. The
  // factor 1.0001 lifts an exact power of ten to the next decade: 500 gives 1000, but 1000 gives
  // 10000, and 1 gives 10 instead of an upper end of 1.
  svg::Chart chart(
      "histogram", "histogram of the callback periods", frame,
      svg::Scale::linear(0.0, top + binWidth * 2, frame.left, frame.right()),
      svg::Scale::logarithmic(0.5, std::pow(10.0, std::ceil(std::log10(most * 1.0001))),
                              frame.bottom(), frame.top));
  chart.axes("period (ms)", "periods (log)", 10, 4);
  std::vector<double> edges, values;
  // One edge more than there are values, 101 for 100 bins, since each bar lies between two
  // neighbouring edges.
  for (size_t bin = 0; bin <= kBins; ++bin) edges.push_back(binWidth * bin);
  for (size_t bin = 0; bin < kBins; ++bin) values.push_back(static_cast<double>(counts[bin]));
  chart.bars(edges, values, "histogram-bar");
  // The last bin holds every longer period, a bin's width apart from the rest.
  chart.bars({top + binWidth, top + binWidth * 2}, {static_cast<double>(counts[kBins])},
             "histogram-bar overflow");
  char nominal[48];
  snprintf(nominal, sizeof nominal, "nominal %.3f ms", series.nominalMs);
  chart.mark(series.nominalMs, "nominal", nominal, "");
  chart.legend(0, "period-range", "periods per bin");
  chart.legend(1, "missed", "at or above " + svg::tickLabel(top) + " ms");
  return chart.text();
}

std::string cdfOverlay(const std::string& id,
                       const std::string& title,
                       const std::string& unit,
                       const std::vector<Distribution>& distributions) {
  // 0 stands for "no value yet" in low, which works because a logarithmic axis takes positive
  // values only.
  double low = 0.0, high = 0.0;
  for (const Distribution& distribution : distributions) {
    for (const svg::CdfPoint& point : distribution.points) {
      if (low == 0.0 || point.value < low) low = point.value;
      high = std::max(high, point.value);
    }
  }
  // Whole decades, so the ticks fall on powers of ten.
  low = low > 0.0 ? std::pow(10.0, std::floor(std::log10(low))) : 1.0;
  // Values from 3 to 250 give an axis from 1 to 1000. When all values equal the same power of ten,
  // or there are none, the axis still spans one decade: 10 to 100, or 1 to 10.
  high = high > low ? std::pow(10.0, std::ceil(std::log10(high))) : low * 10.0;
  const svg::Frame frame = standardFrame(220.0);
  svg::Chart chart(id, title, frame, svg::Scale::logarithmic(low, high, frame.left, frame.right()),
                   svg::Scale::linear(0.0, 1.0, frame.bottom(), frame.top));
  chart.axes(unit + " (log)", "fraction at or below", 6, 5);
  for (size_t i = 0; i < distributions.size(); ++i) {
    const Distribution& distribution = distributions[i];
    chart.line(distribution.points, "cdf " + distribution.cssClass);
    chart.legend(i, distribution.cssClass, distribution.label);
  }
  // Where a curve crosses this line, its 99th percentile can be read off the axis below.
  chart.horizontal(0.99, "nominal", "p99");
  return chart.text();
}

std::string eventStrip(const std::string& id,
                       const std::string& title,
                       double durationSeconds,
                       const std::vector<EventRow>& rows) {
  const double duration = durationSeconds > 0.0 ? durationSeconds : 1.0;
  const svg::Frame frame =
      standardFrame(40.0 * static_cast<double>(std::max<size_t>(1, rows.size())));
  // Each row is a band of height 1 on the vertical scale. Without rows one empty band remains, so
  // neither the frame nor the scale collapses to zero.
  const double bands = static_cast<double>(std::max<size_t>(1, rows.size()));
  svg::Chart chart(id, title, frame, svg::Scale::linear(0.0, duration, frame.left, frame.right()),
                   svg::Scale::linear(0.0, bands, frame.bottom(), frame.top));
  chart.axes("time since the start (s)", "", 10, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    const EventRow& row = rows[i];
    // With three rows the bases are 2, 1 and 0, as the scale counts from the bottom up.
    const double base = bands - 1.0 - static_cast<double>(i);  // the first row on top
    // Starts at 1 so that the division below never has a zero divisor.
    long most = 1;
    std::vector<GatheredEvent> gathered = gather(row.events, duration, chart.pixelColumns());
    for (const GatheredEvent& event : gathered) most = std::max(most, event.count);
    std::vector<svg::Column> ticks;
    for (const GatheredEvent& event : gathered) {
      svg::Column column;
      // The gathered time is that of a real event in the column and is not clamped, so the same
      // clamping here leads back to the column that gather chose.
      column.index = svg::columnOf(std::clamp(event.seconds, 0.0, duration), 0.0, duration,
                                   chart.pixelColumns());
      // Within its band a tick starts at 0.1. The row's largest count reaches 0.8, and a count of
      // 1 beside a largest of 10 reaches about 0.38, so it is still visible.
      column.low = base + 0.1;
      // At least a third of the band, the rest by the count against the row's largest.
      column.high = base + 0.1 + 0.7 * (0.33 + 0.67 * event.count / static_cast<double>(most));
      column.count = static_cast<size_t>(event.count);
      ticks.push_back(column);
    }
    chart.columns(ticks, "mark " + row.cssClass);
    // Sums the counts and not the number of events: two gaps of 3 and 2 halves show as 5.
    long total = 0;
    for (const Event& event : row.events) total += event.count;
    chart.note(0.0, base + 0.75, "line-label", " " + row.label + ": " + std::to_string(total));
  }
  return chart.text();
}

}  // namespace figures
