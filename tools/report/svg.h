// The figures of the HTML reports, drawn as SVG text by the tools themselves: scales that map
// values to pixels, the decimation of long series to one minimum and maximum per pixel column,
// and a chart that writes axes, series and marks. Pure functions and a value type: nothing here
// touches a file or a clock, so the coordinates are tested by tables.
//
// A chart is built on one thread, element by element, and read once with text().
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace svg {

// value -> pixel along one axis, linear or logarithmic (base 10, values above zero). A value
// outside the domain maps outside the pixel range; clamp() keeps it on the edge.
class Scale {
 public:
  static Scale linear(double low, double high, double pixelLow, double pixelHigh);
  static Scale logarithmic(double low, double high, double pixelLow, double pixelHigh);

  double operator()(double value) const;
  double clamp(double value) const;  // as operator(), but held inside the pixel range
  double low() const { return low_; }
  double high() const { return high_; }
  bool isLog() const { return log_; }

 private:
  double low_ = 0.0;  // the domain's ends
  double high_ = 1.0;
  double pixelLow_ = 0.0;  // where they land
  double pixelHigh_ = 1.0;
  bool log_ = false;  // base-10 logarithmic
};

// Round tick values inside [low, high]: steps of 1, 2 or 5 times a power of ten, about `count`
// of them; for a log scale the powers of ten (and 2 and 5 times them when fewer than three).
std::vector<double> ticks(const Scale& scale, int count);

// A number as a tick label: no trailing zeros, at most three decimals ("0.5", "1.333", "1000").
std::string tickLabel(double value);

// A pixel coordinate as SVG text, one decimal.
std::string coordinate(double pixel);

// What one pixel column holds of a series: the least and the greatest value whose position
// falls in it, and how many fell there.
struct Column {
  size_t index = 0;
  double low = 0.0;
  double high = 0.0;
  size_t count = 0;
};

// Distributes values by their positions (e.g. seconds) over `columns` equal columns spanning
// [first, last]; positions outside are dropped, the last position lands in the last column.
// Only columns that hold a value are returned, in order.
std::vector<Column> decimate(const std::vector<double>& positions,
                             const std::vector<double>& values,
                             double first,
                             double last,
                             size_t columns);

// The column that holds a position, by the same rule as decimate; columns when outside.
size_t columnOf(double position, double first, double last, size_t columns);

// Histogram counts: `bins` equal bins over [low, high), and one more at the end for the values
// at or above high; values below low go to the first bin.
std::vector<size_t> histogram(const std::vector<double>& values,
                              double low,
                              double high,
                              size_t bins);

// An empirical distribution function as points (value, fraction at or below it) at `points`
// values spaced evenly on a log axis from the least to the greatest of the values (all above
// zero are kept; zeros and negatives are left out). Enough to redraw the CDF without the
// samples.
struct CdfPoint {
  double value = 0.0;
  double fraction = 0.0;
};
std::vector<CdfPoint> cdfPoints(std::vector<double> values, size_t points);

// Labels of marks along the top of a frame, laid out so that none runs into another or out of
// the frame: in order of their marks, each stands right of its mark (or left of it, ending
// there, where the frame's right edge would cut it) in the first of `lanes` rows in which it
// clears the label before it by `gap` pixels. One that finds no room in any row is not shown;
// its mark and the mark's tooltip stay.
struct LabelRequest {
  double pixel = 0.0;  // the mark's x
  double width = 0.0;  // the label's width in pixels
};
struct PlacedLabel {
  bool shown = false;
  size_t lane = 0;             // row, from the top
  double x = 0.0;              // where the text is anchored
  bool anchoredAtEnd = false;  // the text ends at x (text-anchor end) rather than starting there
};
std::vector<PlacedLabel> placeLabels(const std::vector<LabelRequest>& requests,
                                     double left,
                                     double right,
                                     size_t lanes,
                                     double gap);

// The plot area inside the chart's margins, in pixels.
struct Frame {
  double left = 64.0;
  double top = 16.0;
  double width = 800.0;
  double height = 220.0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// One chart: a frame, its two scales, and the SVG elements added to it.
class Chart {
 public:
  Chart(std::string id, std::string title, Frame frame, Scale x, Scale y);

  const Frame& frame() const { return frame_; }
  const Scale& x() const { return x_; }
  const Scale& y() const { return y_; }
  // One column per whole pixel of the frame's width: what decimate() is given for columns().
  size_t pixelColumns() const { return std::max<size_t>(1, static_cast<size_t>(frame_.width)); }

  // Grid lines and labels at about xTicks and yTicks ticks of the scales (none for 0), the
  // frame, and the axis titles.
  void axes(const std::string& xTitle, const std::string& yTitle, int xTicks, int yTicks);
  // A horizontal line across the frame at y value, with a label at its right end.
  void horizontal(double value, const std::string& cssClass, const std::string& label);
  // One vertical stroke per column from its low to its high value (at least one pixel long),
  // all in one path; values beyond the y scale are held at the frame's edge.
  void columns(const std::vector<Column>& columns, const std::string& cssClass);
  // A polyline through the points (x value, y value), held inside the frame.
  void line(const std::vector<CdfPoint>& points, const std::string& cssClass);
  // Bars from the bottom of the frame up to each value, between consecutive x edges
  // (edges.size() == values.size() + 1).
  void bars(const std::vector<double>& edges,
            const std::vector<double>& values,
            const std::string& cssClass);
  // A mark: a vertical line at x value over the frame's height, with data-seconds (the x value)
  // and a tooltip title; `label` (if any) is written beside it at the top.
  void mark(double xValue,
            const std::string& cssClass,
            const std::string& title,
            const std::string& label);
  // A short mark: the same, but only `height` pixels up from the frame's bottom, for events
  // that may come by the hundred (late halves, restarts) and must not hide the data.
  void tick(double xValue, const std::string& cssClass, const std::string& title, double height);
  // Text at (x value, y value), held inside the frame, anchored at its start.
  void note(double xValue, double yValue, const std::string& cssClass, const std::string& text);
  // A legend entry right of the frame, the index-th from the top.
  void legend(size_t index, const std::string& cssClass, const std::string& text);

  // The whole <svg> element.
  std::string text() const;

 private:
  std::string id_;        // the element's id
  std::string title_;     // its <title>, for screen readers and tooltips
  Frame frame_;           // the plot area
  Scale x_;               // value -> pixel across
  Scale y_;               // value -> pixel up (pixelLow at the bottom)
  std::string elements_;  // what was added, in order
  struct MarkLabel {
    double pixel;
    std::string cssClass;
    std::string text;
  };
  std::vector<MarkLabel> markLabels_;  // laid out together by text(), over the elements
};

// Text for XML: & < > " escaped.
std::string escape(const std::string& text);

}  // namespace svg
