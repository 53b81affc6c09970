/*
 * Tests a host's rate against the base rates and the device's rate.
 */
#include "driver/sample_rate_rules.h"

#include "driver/double_truncation.h"

bool isBaseRateMultiple(int64_t rate) { return rate % 44100 == 0 || rate % 48000 == 0; }

bool isDeviceRate(double rate, uint32_t deviceRate) {
  const double device = static_cast<double>(deviceRate);
  // With the device at 44100, 44100.9 passes but 44101.0 does not.
  return rate >= device && rate < device + 1.0;
}

bool acceptsRate(double rate, uint32_t deviceRate) {
  return isBaseRateMultiple(truncateToLow32Bits(rate)) && isDeviceRate(rate, deviceRate);
}
