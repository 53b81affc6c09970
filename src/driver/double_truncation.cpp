#include "driver/double_truncation.h"

namespace {

// Both bounds are exact doubles. A value strictly between the lower one and INT32_MIN still
// truncates to INT32_MIN, so the lower bound is exclusive; a NaN fails every comparison.
constexpr double kBelowInt32 = -2147483649.0;
constexpr double kInt32End = 2147483648.0;
// -2^63 is the smallest 64-bit value and no double lies between it and -2^63 - 1.
constexpr double kInt64Begin = -9223372036854775808.0;
constexpr double kInt64End = 9223372036854775808.0;

}  // namespace

int32_t truncateToInt32(double value) {
  if (!(value > kBelowInt32 && value < kInt32End)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t truncateToLow32Bits(double value) {
  if (!(value >= kInt64Begin && value < kInt64End)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}
