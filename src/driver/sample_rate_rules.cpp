#include "driver/sample_rate_rules.h"

#include "driver/double_truncation.h"

bool isBaseRateMultiple(int64_t rate) { return rate % 44100 == 0 || rate % 48000 == 0; }

bool isDeviceRate(double rate, uint32_t deviceRate) {
  // Written as two comparisons, so a NaN is no device's rate.
  const double device = static_cast<double>(deviceRate);
  return rate >= device && rate < device + 1.0;
}

bool canSampleRateAccepts(double rate) {
  return isBaseRateMultiple(truncateToInt32(rate)) && rate <= kMaxCanSampleRate;
}
