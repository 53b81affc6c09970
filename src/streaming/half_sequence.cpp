#include "streaming/half_sequence.h"

#include <cmath>

namespace {

// The count of halves since the latest switch that lands on `half`, nearest to the time that
// passed: odd when the half differs from the last one, even (and at least 2) when it is the same.
uint32_t halvesUntil(long last, long half, double periods) {
  const uint32_t least = half != last ? 1 : 2;
  if (!(periods > least)) return least;
  uint32_t halves = static_cast<uint32_t>(std::lround(periods));
  if ((halves % 2) != (least % 2)) {
    // The neighbour of the right parity that is nearer to the time.
    halves = periods > halves ? halves + 1 : halves - 1;
  }
  return halves < least ? least : halves;
}

}  // namespace

HalfDecision decideHalf(bool first,
                        long last,
                        long signalled,
                        bool otherSignalled,
                        double periods,
                        uint32_t credit) {
  if (first) return {true, signalled, 0, 0};
  // Within half a period of a switch that counted ahead, a signal is one of those halves.
  if (credit > 0 && periods < 0.5) return {false, last, 0, credit - 1};
  // The same half again before a period has passed: the hardware cannot have finished two
  // halves since; the signal was left over.
  if (signalled == last && periods < 1.0) return {false, last, 0, 0};
  if (periods > kLateAfterPeriods && otherSignalled) {
    // Both are set: the halves since are counted by the time, and the one due now is the half
    // that count lands on.
    uint32_t halves = static_cast<uint32_t>(std::lround(periods));
    if (halves < 1) halves = 1;
    const long due = (last + static_cast<long>(halves)) % 2;
    return {true, due, halves - 1, 0};
  }
  if (periods > kLateAfterPeriods) {
    const uint32_t halves = halvesUntil(last, signalled, periods);
    return {true, signalled, halves - 1, halves - 1};
  }
  return {true, signalled, signalled != last ? 0u : 1u, 0};
}
