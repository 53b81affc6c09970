/*
 * Turns measured series into the text of an SVG chart. Scales map values to pixels, the free
 * functions reduce long series to columns, bins or CDF points, and Chart's drawing methods append
 * finished elements to one string, so what is added later is painted over what came before. Labels
 * of marks are the exception: they are only collected at first, and text() lays them out together,
 * because the place of one depends on the others. SVG's y grows downward, so a chart's y scale has
 * to put its low end at the frame's bottom.
 */
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace svg {
namespace {

// Room beside the frame for the axis labels.
constexpr double kRightMargin = 160.0;
// The lowest text is the x axis title, its baseline 34 pixels below the frame; this leaves 10 more
// under it.
constexpr double kBottomMargin = 44.0;

// Mark labels: 10-pixel text, about 6 pixels a character, in up to three rows 11 pixels apart,
// 4 pixels clear of each other and of their marks.
constexpr double kLabelCharacterWidth = 6.0;
constexpr size_t kLabelLanes = 3;
constexpr double kLabelLaneHeight = 11.0;
constexpr double kLabelGap = 4.0;

// The leading space lets calls be chained straight after a tag name or another attribute.
std::string attribute(const char* name, double pixel) {
  return std::string(" ") + name + "=\"" + coordinate(pixel) + "\"";
}

}  // namespace

// An empty or reversed domain becomes one unit wide, so that operator() has a width to divide by:
// low 5 and high 5 give [5, 6]. The pixel ends may come in either order; a y axis passes the
// larger pixel as pixelLow.
Scale Scale::linear(double low, double high, double pixelLow, double pixelHigh) {
  Scale scale;
  scale.low_ = low;
  scale.high_ = high > low ? high : low + 1.0;
  scale.pixelLow_ = pixelLow;
  scale.pixelHigh_ = pixelHigh;
  return scale;
}

// Both ends must be above zero to have a logarithm. high is compared with the corrected low and
// otherwise set one decade above it: 0 and 0 give [1e-9, 1e-8].
Scale Scale::logarithmic(double low, double high, double pixelLow, double pixelHigh) {
  Scale scale;
  scale.low_ = low > 0.0 ? low : 1e-9;
  scale.high_ = high > scale.low_ ? high : scale.low_ * 10.0;
  scale.pixelLow_ = pixelLow;
  scale.pixelHigh_ = pixelHigh;
  scale.log_ = true;
  return scale;
}

double Scale::operator()(double value) const {
  double fraction = 0.0;
  if (log_) {
    // Zero and negative values have no logarithm; they are taken as three decades below the
    // domain, so they land beyond its low end and clamp() brings them to that edge.
    double v = value > 0.0 ? value : low_ * 1e-3;
    // Equal ratios take equal distances: on [1, 100] the value 10 gives (1 - 0) / (2 - 0) = 0.5,
    // the middle of the pixel range.
    fraction = (std::log10(v) - std::log10(low_)) / (std::log10(high_) - std::log10(low_));
  } else {
    fraction = (value - low_) / (high_ - low_);
  }
  return pixelLow_ + fraction * (pixelHigh_ - pixelLow_);
}

double Scale::clamp(double value) const {
  double pixel = (*this)(value);
  // std::clamp needs its bounds in ascending order, while a y axis runs from a larger pixel to a
  // smaller one.
  return std::clamp(pixel, std::min(pixelLow_, pixelHigh_), std::max(pixelLow_, pixelHigh_));
}

std::vector<double> ticks(const Scale& scale, int count) {
  std::vector<double> result;
  const double low = scale.low(), high = scale.high();
  if (scale.isLog()) {
    // Starts at the power of ten at or below low. The factors just off 1 keep a tick that equals
    // an end of the domain from being lost to rounding. For [3, 40] the result is 5, 10, 20.
    for (double decade = std::pow(10.0, std::floor(std::log10(low))); decade <= high * 1.0000001;
         decade *= 10.0) {
      for (double step : {1.0, 2.0, 5.0}) {
        double value = decade * step;
        if (value >= low * 0.9999999 && value <= high * 1.0000001) result.push_back(value);
      }
    }
    // Many decades: the powers of ten alone.
    if (result.size() > static_cast<size_t>(std::max(count, 3)) * 2) {
      std::vector<double> powers;
      for (double value : result) {
        double exponent = std::log10(value);
        if (std::fabs(exponent - std::round(exponent)) < 1e-9) powers.push_back(value);
      }
      result = powers;
    }
    return result;
  }
  // The step is the first of 1, 2, 5 or 10 times a power of ten that is no smaller than the even
  // share. For 0 to 30 and count 5 the share is 6 and the power 1, so 1, 2 and 5 are too small and
  // the step is 10: ticks at 0, 10, 20, 30.
  double rough = (high - low) / std::max(count, 1);
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (double multiple : {1.0, 2.0, 5.0, 10.0}) {
    step = multiple * power;
    if (step >= rough * (1.0 - 1e-9)) break;
  }
  // Begins at the first multiple of step at or above low; the slack of a billionth of a step keeps
  // ends that are themselves multiples.
  for (double value = std::ceil(low / step - 1e-9) * step; value <= high + step * 1e-9;
       value += step) {
    // Repeated addition can leave a tiny remainder where zero is meant, which is replaced by a
    // plain 0.
    result.push_back(std::fabs(value) < step * 1e-9 ? 0.0 : value);
  }
  return result;
}

std::string tickLabel(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", value);
  std::string label = text;
  // The three decimals guarantee a point, so the erasing stops there at the latest and whole
  // numbers keep their own zeros: "1000.000" becomes "1000.", then "1000".
  label.erase(label.find_last_not_of('0') + 1);
  if (label.back() == '.') label.pop_back();
  // A small negative such as -0.0001 prints as "-0.000" and is trimmed to "-0".
  return label == "-0" ? "0" : label;
}

std::string coordinate(double pixel) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", pixel);
  // Values that round to zero from below, such as -0.04, would print a minus sign.
  return std::string(text) == "-0.0" ? "0.0" : text;
}

size_t columnOf(double position, double first, double last, size_t columns) {
  // The result equals columns for a position outside, so callers must test for that before using
  // it as an index. The negated comparisons also turn away NaN, which fails every comparison.
  if (columns == 0 || !(position >= first) || !(position <= last)) return columns;
  if (!(last > first)) return 0;
  size_t column = static_cast<size_t>((position - first) / (last - first) * columns);
  // Over [0, 10] with 4 columns, 5 gives column 2, while 10 computes to 4 and is brought back to
  // 3.
  return std::min(column, columns - 1);
}

std::vector<Column> decimate(const std::vector<double>& positions,
                             const std::vector<double>& values,
                             double first,
                             double last,
                             size_t columns) {
  // One slot per column, filled or not, so the result comes out in column order whatever the order
  // of the positions.
  std::vector<Column> all(columns);
  for (size_t c = 0; c < columns; ++c) all[c].index = c;
  // Surplus entries in the longer of the two vectors are ignored.
  const size_t n = std::min(positions.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    size_t c = columnOf(positions[i], first, last, columns);
    if (c == columns) continue;
    Column& column = all[c];
    // The first value sets both ends; starting from the default 0 would stretch every column of
    // positive values down to zero.
    if (column.count == 0) {
      column.low = column.high = values[i];
    } else {
      column.low = std::min(column.low, values[i]);
      column.high = std::max(column.high, values[i]);
    }
    ++column.count;
  }
  std::vector<Column> filled;
  for (const Column& column : all) {
    if (column.count) filled.push_back(column);
  }
  return filled;
}

std::vector<size_t> histogram(const std::vector<double>& values,
                              double low,
                              double high,
                              size_t bins) {
  std::vector<size_t> counts(bins + 1, 0);
  // Without bins or a range every count stays 0, but the extra last one is still present.
  if (bins == 0 || !(high > low)) return counts;
  for (double value : values) {
    // Tested before the division, so that very large values never reach the conversion to an
    // index. With 5 bins over [0, 10), 3 gives place 1.5 and bin 1, and 10 goes to the extra bin
    // 5.
    if (value >= high) {
      ++counts[bins];
      continue;
    }
    double place = (value - low) / (high - low) * static_cast<double>(bins);
    // The upper bound catches a value just under high whose place rounds up to bins.
    size_t bin = place < 0.0 ? 0 : std::min(static_cast<size_t>(place), bins - 1);
    ++counts[bin];
  }
  return counts;
}

std::vector<CdfPoint> cdfPoints(std::vector<double> values, size_t points) {
  // Works on its own copy, so filtering and sorting leave the caller's data alone. The negated
  // test also drops NaN, which would break the ordering std::sort relies on.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0.0); }),
               values.end());
  std::vector<CdfPoint> result;
  if (values.empty() || points == 0) return result;
  std::sort(values.begin(), values.end());
  const double low = std::log10(values.front()), high = std::log10(values.back());
  const double n = static_cast<double>(values.size());
  // For the values 1, 4, 20, 100 and three points, the points lie at 1, 10 and 100 with fractions
  // 0.25, 0.5 and 1. If all values are equal, a single point with fraction 1 is returned.
  for (size_t i = 0; i < points; ++i) {
    double value = points == 1 || high == low
                       ? values.back()
                       : std::pow(10.0, low + (high - low) * static_cast<double>(i) /
                                                  static_cast<double>(points - 1));
    if (i + 1 == points) value = values.back();  // exactly the greatest, past any rounding
    // upper_bound finds the first greater value, so its offset counts all duplicates of this one
    // too.
    size_t atOrBelow =
        static_cast<size_t>(std::upper_bound(values.begin(), values.end(), value) - values.begin());
    result.push_back({value, static_cast<double>(atOrBelow) / n});
    if (high == low) break;
  }
  return result;
}

// Each input character is handled once, so the ampersands of the entities written here are not
// escaped again.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<PlacedLabel> placeLabels(const std::vector<LabelRequest>& requests,
                                     double left,
                                     double right,
                                     size_t lanes,
                                     double gap) {
  // Results stand at the index of their request, although the placing goes from left to right;
  // text() pairs them with the labels by that index.
  std::vector<PlacedLabel> placed(requests.size());
  std::vector<size_t> order(requests.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so of labels at the same pixel the one added first gets the first pick of the rows.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return requests[a].pixel < requests[b].pixel; });
  // Where each row's last label ends.
  std::vector<double> laneEnd(lanes, left - gap);
  for (size_t index : order) {
    const LabelRequest& request = requests[index];
    double start = request.pixel + gap;
    bool atEnd = false;
    if (start + request.width > right) {
      start = request.pixel - gap - request.width;
      atEnd = true;
    }
    // Too wide for the right side and for the left as well: it stays not shown and takes no room
    // in a row.
    if (start < left) continue;
    for (size_t lane = 0; lane < lanes; ++lane) {
      // With gap 4 and labels 60 wide, marks at 100 and 120 give starts of 104 and 124. The first
      // ends at 164 in row 0, so the second would need 168 there and goes to row 1.
      if (start < laneEnd[lane] + gap) continue;
      laneEnd[lane] = start + request.width;
      placed[index] = {true, lane, atEnd ? start + request.width : start, atEnd};
      break;
    }
  }
  return placed;
}

// The scales' pixel ranges must match the frame: the methods mix positions from the scales with
// the frame's own edges, and nothing here compares the two.
Chart::Chart(std::string id, std::string title, Frame frame, Scale x, Scale y)
    : id_(std::move(id)), title_(std::move(title)), frame_(frame), x_(x), y_(y) {}

// Call this before adding series, or the grid is painted over them.
void Chart::axes(const std::string& xTitle, const std::string& yTitle, int xTicks, int yTicks) {
  std::string grid = "<path class=\"grid\" d=\"";
  std::string labels;
  // ticks() treats a count of 0 as at least 1, so asking for no ticks has to be handled here.
  for (double value : xTicks > 0 ? ticks(x_, xTicks) : std::vector<double>()) {
    double px = x_(value);
    grid += "M";
    grid += coordinate(px) + " " + coordinate(frame_.top) + "V" + coordinate(frame_.bottom());
    labels += "<text class=\"tick x\"" + attribute("x", px) + attribute("y", frame_.bottom() + 14) +
              ">" + tickLabel(value) + "</text>";
  }
  for (double value : yTicks > 0 ? ticks(y_, yTicks) : std::vector<double>()) {
    double py = y_(value);
    grid += "M";
    grid += coordinate(frame_.left) + " " + coordinate(py) + "H" + coordinate(frame_.right());
    labels += "<text class=\"tick y\"" + attribute("x", frame_.left - 6) + attribute("y", py + 4) +
              ">" + tickLabel(value) + "</text>";
  }
  grid += "\"/>";
  elements_ += grid + labels;
  elements_ += "<rect class=\"frame\"" + attribute("x", frame_.left) + attribute("y", frame_.top) +
               attribute("width", frame_.width) + attribute("height", frame_.height) + "/>";
  elements_ += "<text class=\"axis-title x\"" + attribute("x", frame_.left + frame_.width / 2) +
               attribute("y", frame_.bottom() + 34) + ">" + escape(xTitle) + "</text>";
  // The rotation is applied about the translated origin, so the title turns in place beside the
  // frame's middle and reads upward.
  elements_ += "<text class=\"axis-title y\" transform=\"translate(" +
               coordinate(frame_.left - 48) + " " + coordinate(frame_.top + frame_.height / 2) +
               ") rotate(-90)\">" + escape(yTitle) + "</text>";
}

void Chart::horizontal(double value, const std::string& cssClass, const std::string& label) {
  // A value beyond the axis is drawn at the frame's edge, and its label goes there with it.
  double py = y_.clamp(value);
  elements_ += "<path class=\"" + cssClass + "\" d=\"M" + coordinate(frame_.left) + " " +
               coordinate(py) + "H" + coordinate(frame_.right()) + "\"/>";
  if (!label.empty()) {
    elements_ += "<text class=\"line-label\"" + attribute("x", frame_.right() + 4) +
                 attribute("y", py + 4) + ">" + escape(label) + "</text>";
  }
}

void Chart::columns(const std::vector<Column>& columns, const std::string& cssClass) {
  if (columns.empty()) return;
  // Places come from the column index, not from the x scale, so the columns must have been
  // decimated with pixelColumns() over the x scale's domain. A fractional width makes each step
  // slightly more than a pixel; the 0.5 below centres the stroke in its column.
  const double step = frame_.width / static_cast<double>(pixelColumns());
  std::string d;
  for (const Column& column : columns) {
    double px = frame_.left + (static_cast<double>(column.index) + 0.5) * step;
    double top = y_.clamp(column.high);
    double bottom = y_.clamp(column.low);
    // A column with a single value would be a stroke of no length; it is extended downward, where
    // y grows.
    if (bottom - top < 1.0) bottom = top + 1.0;
    d += "M";
    d += coordinate(px) + " " + coordinate(top) + "V" + coordinate(bottom);
  }
  elements_ += "<path class=\"" + cssClass + "\" d=\"" + d + "\"/>";
}

void Chart::line(const std::vector<CdfPoint>& points, const std::string& cssClass) {
  if (points.empty()) return;
  std::string d;
  for (const CdfPoint& point : points) {
    d += d.empty() ? "M" : "L";
    d += coordinate(x_.clamp(point.value)) + " " + coordinate(y_.clamp(point.fraction));
  }
  elements_ += "<path class=\"" + cssClass + "\" d=\"" + d + "\"/>";
}

void Chart::bars(const std::vector<double>& edges,
                 const std::vector<double>& values,
                 const std::string& cssClass) {
  // Stops at the last bar that has both its edges, so surplus values or edges are ignored.
  for (size_t i = 0; i < values.size() && i + 1 < edges.size(); ++i) {
    if (!(values[i] > 0.0)) continue;
    double left = x_.clamp(edges[i]), right = x_.clamp(edges[i + 1]);
    double top = y_.clamp(values[i]);
    elements_ += "<rect class=\"" + cssClass + "\"" + attribute("x", left) + attribute("y", top) +
                 attribute("width", std::max(right - left - 1.0, 1.0)) +
                 attribute("height", frame_.bottom() - top) + "/>";
  }
}

void Chart::mark(double xValue,
                 const std::string& cssClass,
                 const std::string& title,
                 const std::string& label) {
  // Only the drawn position is clamped; data-seconds keeps the x value as given, to six
  // significant digits, so 1234.5678 is written as 1234.57.
  double px = x_.clamp(xValue);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.6g", xValue);
  elements_ += "<path class=\"mark " + cssClass + "\" data-seconds=\"" + seconds + "\" d=\"M" +
               coordinate(px) + " " + coordinate(frame_.top) + "V" + coordinate(frame_.bottom()) +
               "\"><title>" + escape(title) + "</title></path>";
  if (!label.empty()) markLabels_.push_back({px, cssClass, label});
}

void Chart::tick(double xValue,
                 const std::string& cssClass,
                 const std::string& title,
                 double height) {
  const double px = x_.clamp(xValue);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.6g", xValue);
  elements_.append("<path class=\"mark ").append(cssClass).append("\" data-seconds=\"");
  elements_.append(seconds).append("\" d=\"M").append(coordinate(px)).append(" ");
  // The height is in pixels and is used as given, without holding it to the frame's height.
  elements_.append(coordinate(frame_.bottom() - height)).append("V");
  elements_.append(coordinate(frame_.bottom())).append("\"><title>").append(escape(title));
  elements_.append("</title></path>");
}

void Chart::note(double xValue,
                 double yValue,
                 const std::string& cssClass,
                 const std::string& text) {
  elements_ += "<text class=\"" + cssClass + "\"" + attribute("x", x_.clamp(xValue)) +
               attribute("y", y_.clamp(yValue)) + ">" + escape(text) + "</text>";
}

void Chart::legend(size_t index, const std::string& cssClass, const std::string& text) {
  // Entries stand 16 pixels apart. The 14-pixel sample line is raised 4 above the text's baseline
  // to sit at the middle of the letters, and the text starts 4 pixels after its end.
  double y = frame_.top + 14.0 + 16.0 * static_cast<double>(index);
  double x = frame_.right() + 8.0;
  elements_ += "<path class=\"legend " + cssClass + "\" d=\"M" + coordinate(x) + " " +
               coordinate(y - 4) + "h14\"/><text class=\"legend-text\"" + attribute("x", x + 18) +
               attribute("y", y) + ">" + escape(text) + "</text>";
}

// Builds everything anew from what was added and changes no state, so more can be added after a
// call and the next one includes it.
std::string Chart::text() const {
  double width = frame_.right() + kRightMargin;
  double height = frame_.bottom() + kBottomMargin;
  std::vector<LabelRequest> requests;
  for (const MarkLabel& label : markLabels_) {
    // The width is an estimate from the length, as no font is measured here: 10 characters count
    // as 60 pixels.
    requests.push_back(
        {label.pixel, kLabelCharacterWidth * static_cast<double>(label.text.size())});
  }
  std::vector<PlacedLabel> placed =
      placeLabels(requests, frame_.left, frame_.right(), kLabelLanes, kLabelGap);
  std::string labels;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (!placed[i].shown) continue;
    labels.append("<text class=\"mark-label ").append(markLabels_[i].cssClass).append("\"");
    if (placed[i].anchoredAtEnd) labels.append(" text-anchor=\"end\"");
    labels.append(attribute("x", placed[i].x));
    // y is the text's baseline, hence the + 1: the rows stand 11, 22 and 33 pixels below the
    // frame's top.
    labels.append(attribute("y", frame_.top + kLabelLaneHeight * (placed[i].lane + 1)));
    labels.append(">").append(escape(markLabels_[i].text)).append("</text>");
  }
  // The viewBox has the same size as the width and height attributes, so one unit is one pixel
  // unless the page scales the figure.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"";
  svg.append(escape(id_)).append("\" class=\"chart\" viewBox=\"0 0 ").append(coordinate(width));
  svg.append(" ").append(coordinate(height)).append("\"").append(attribute("width", width));
  svg.append(attribute("height", height)).append("><title>").append(escape(title_));
  svg.append("</title>").append(elements_).append(labels).append("</svg>");
  return svg;
}

}  // namespace svg
