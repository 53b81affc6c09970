#include "streaming/half_sequence.h"

#include <algorithm>
#include <cmath>

namespace {

// A signal earlier than this in the period after the latest counted half, while signals of
// halves that the time counted may still come, is one of those. A device signals the next half
// a period after the latest, give or take the wake-up's jitter; a burst's signals, each a call
// into the system, may take most of a period to come.
constexpr double kUncountedBeforePeriods = 0.75;
// Earlier than this in its period, shortly after such signals, a signal is early enough to be
// one of them that came late (taken for a new half meanwhile), and is dropped; elsewhere every
// signal in turn is a half, however early (a device driven by hand).
constexpr double kLeftoverBeforePeriods = 0.5;
constexpr uint32_t kAfterBurstHalves = 8;
// A half this near its end by the timeline is counted as done: the timeline runs a wake-up's
// latency behind the device.
constexpr double kNearlyDone = 0.25;
// How much later than the timeline a half proved on time may move it, per half.
constexpr double kDriftPerHalf = 0.001;
// More halves than this by the time would not fit the position's count.
constexpr double kMostHalves = 4.0e9;

}  // namespace

double HalfTimeline::periodsSinceLatest(double now, double periodTicks) const {
  if (!started_ || periodTicks <= 0) return 0;
  return (now - finishedAt_) / periodTicks;
}

HalfDecision HalfTimeline::onWake(long signalled,
                                  bool otherSignalled,
                                  double now,
                                  double periodTicks,
                                  bool afterStall) {
  if (!started_ || first_ || afterStall) {
    // The stream's first half, or the first after a stall: the device's own clock from here,
    // at whichever half it goes on with. The first half ends a period after the start.
    const bool fromStart = first_ && periodTicks > 0;
    started_ = true;
    first_ = false;
    latestHalf_ = signalled;
    finishedAt_ = fromStart ? std::min(now, finishedAt_ + periodTicks) : now;
    uncounted_ = 0;
    afterBurst_ = 0;
    return {true, signalled, 0};
  }
  if (periodTicks <= 0) {
    if (signalled == latestHalf_) return {false, latestHalf_, 0};
    latestHalf_ = signalled;
    return {true, signalled, 0};
  }
  const double periods = (now - finishedAt_) / periodTicks;
  // Halves finished since the latest counted one, by the time.
  const double byTime = std::min(std::floor(periods + kNearlyDone), kMostHalves);
  uint32_t halves = 0;
  if (otherSignalled) {
    // Late, with two signals or more pending: the time counts, two halves at least. The signals
    // of the halves counted beyond the two taken may still come.
    const uint32_t taken = 2;
    halves = std::max(static_cast<uint32_t>(std::max(byTime, 1.0)), taken);
    uncounted_ = halves - taken;
    if (uncounted_ > 0) afterBurst_ = kAfterBurstHalves;
    finishedAt_ += periodTicks * halves;
  } else {
    // A lone signal is the half after the latest, however late (a device that signalled after
    // a silence, or a burst's first, whose next signals show it), unless it is a signal of a
    // half counted already: of the half just counted, or, shortly after a count by the time,
    // one that comes before the time says the next half is half done (more than that while
    // signals of the halves it counted may still come).
    const double dueFrom = uncounted_ > 0    ? kUncountedBeforePeriods
                           : afterBurst_ > 0 ? kLeftoverBeforePeriods
                                             : 0.0;
    if (signalled == latestHalf_ || periods < dueFrom) {
      if (uncounted_ > 0) --uncounted_;
      return {false, latestHalf_, 0};
    }
    halves = 1;
    if (uncounted_ > 0) {
      // It may be one of those all the same (a device slow to signal them all): the time alone
      // carries the timeline on, one period.
      --uncounted_;
      finishedAt_ += periodTicks;
    } else {
      finishedAt_ = std::min(now, finishedAt_ + periodTicks * (1.0 + kDriftPerHalf));
    }
  }
  if (afterBurst_ > 0 && uncounted_ == 0) --afterBurst_;
  latestHalf_ = (latestHalf_ + static_cast<long>(halves % 2)) % 2;
  return {true, latestHalf_, halves - 1};
}
