// The reports' figures, each drawn on one svg::Chart: the timeline of callback periods with the
// stream's events marked, the histogram of the periods, CDFs overlaid on a log axis, and a
// strip of events over a run per source. Each returns the <svg> element's text; long series are
// decimated per pixel column, and events are gathered per pixel column and kind, so a figure's
// size depends on its width, not on the length of the run.
#pragma once

#include <string>
#include <vector>

#include "svg.h"

namespace figures {

// Something that happened at a moment of the run: a gap of lost halves, a repeated or late
// half, a reset request, a recovered stream.
struct Event {
  double seconds = 0.0;  // since the stream began
  std::string kind;      // the CSS class: "missed", "repeated", "late", "reset", "recovered"
  long count = 1;        // how many it stands for (halves lost in a gap)
};

// What an event of that kind is, as the figures' legends name it ("halves lost", ...).
const char* eventName(const std::string& kind);

// Events of one kind gathered per pixel column: one mark per column holding any, at the
// earliest of them, counting them all.
struct GatheredEvent {
  double seconds = 0.0;  // the earliest in the column
  std::string kind;
  long events = 0;  // how many events
  long count = 0;   // the sum of their counts
};
std::vector<GatheredEvent> gather(const std::vector<Event>& events,
                                  double duration,
                                  size_t columns);

struct PeriodSeries {
  std::vector<double> seconds;    // when each period ended, since the stream began
  std::vector<double> periodsMs;  // the period that ended then
  double nominalMs = 0.0;
  double durationSeconds = 0.0;  // the x axis runs from 0 to here
};

// The y axis of the timeline and the histogram's range: from 0 to at least twice the nominal
// period, up to the longest period, rounded up to a tick, but never beyond 10 nominal periods
// (longer ones are drawn at the top edge and fall in the histogram's last bin).
double periodAxisTop(const std::vector<double>& periodsMs, double nominalMs);

std::string periodTimeline(const PeriodSeries& series, const std::vector<Event>& events);

// The zoomed timeline's y axis, chosen from the data so that sub-millisecond jitter shows: the
// nominal period in the middle, and as far either side as the farther of the 1st and the 99th
// percentile lies from it, a quarter more, at least 0.02 ms; never below 0.
struct AxisRange {
  double low = 0.0;
  double high = 1.0;
};
AxisRange jitterAxisRange(const std::vector<double>& periodsMs, double nominalMs);

// The periods over the run on that axis: those beyond it are drawn at its edges.
std::string periodJitterTimeline(const PeriodSeries& series);
std::string periodHistogram(const PeriodSeries& series);

// One CDF among others on the same axes.
struct Distribution {
  std::string label;
  std::string cssClass;  // "driver" or "bare"
  std::vector<svg::CdfPoint> points;
};
std::string cdfOverlay(const std::string& id,
                       const std::string& title,
                       const std::string& unit,
                       const std::vector<Distribution>& distributions);

// Rows of events over [0, duration]: per row a label and its events, each drawn as a tick whose
// height grows with its count.
struct EventRow {
  std::string label;
  std::string cssClass;
  std::vector<Event> events;
};
std::string eventStrip(const std::string& id,
                       const std::string& title,
                       double durationSeconds,
                       const std::vector<EventRow>& rows);

}  // namespace figures
