#include "streaming/half_sequence.h"

#include <algorithm>
#include <cmath>

namespace {

// A signal earlier than this in the period after the latest counted half, while signals of
// halves that the time counted may still come, is one of those.
constexpr double kLeftoverBeforePeriods = 0.5;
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
  if (!started_ || afterStall) {
    // The stream's first half, or the first after a stall: the device's own clock from here,
    // at whichever half it goes on with.
    started_ = true;
    latestHalf_ = signalled;
    finishedAt_ = now;
    uncounted_ = 0;
    return {true, signalled, 0};
  }
  if (periodTicks <= 0) {
    if (signalled == latestHalf_) return {false, latestHalf_, 0};
    latestHalf_ = signalled;
    return {true, signalled, 0};
  }
  const double periods = (now - finishedAt_) / periodTicks;
  // Halves finished since the latest counted one, by the time.
  const double byTime = std::min(std::floor(periods + 0.5), kMostHalves);
  uint32_t halves = 0;
  if (otherSignalled || byTime >= 2) {
    // Late: the time counts, two halves at least when both events were set. The signals of the
    // halves counted beyond those taken may still come.
    const uint32_t taken = otherSignalled ? 2 : 1;
    halves = std::max(static_cast<uint32_t>(std::max(byTime, 1.0)), taken);
    uncounted_ += halves - taken;
    finishedAt_ += periodTicks * halves;
  } else {
    // On time: the signal proves the half after the latest, unless it is a signal of a half
    // counted already.
    if (signalled == latestHalf_ || (uncounted_ > 0 && periods < kLeftoverBeforePeriods)) {
      if (uncounted_ > 0) --uncounted_;
      return {false, latestHalf_, 0};
    }
    halves = 1;
    uncounted_ = 0;
    finishedAt_ = std::min(now, finishedAt_ + periodTicks * (1.0 + kDriftPerHalf));
  }
  latestHalf_ = (latestHalf_ + static_cast<long>(halves % 2)) % 2;
  return {true, latestHalf_, halves - 1};
}
