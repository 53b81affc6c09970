/*
 * Picks the due half by alternation, and by elapsed time only when both events were set.
 */
#include "streaming/half_sequence.h"

#include <cmath>

HalfDecision decideHalf(bool first,
                        long last,
                        long signalled,
                        bool otherSignalled,
                        double periods) {
  if (first) return {true, signalled, 0};
  if (signalled == last) return {false, last, 0};
  if (otherSignalled) {
    const long counted = std::lround(periods);
    // With last 0 and periods 3.2, three halves finished: half 1 is due, 2 are lost.
    const uint32_t halves = counted > 2 ? static_cast<uint32_t>(counted) : 2;
    return {true, (last + static_cast<long>(halves)) % 2, halves - 1};
  }
  return {true, signalled, 0};
}
