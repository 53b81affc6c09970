#include "driver/sample_rate_rules.h"

#include "driver/double_truncation.h"

bool isBaseRateMultiple(int64_t rate) { return rate % 44100 == 0 || rate % 48000 == 0; }

bool canSampleRateAccepts(double rate) {
  return isBaseRateMultiple(truncateToInt32(rate)) && rate <= kMaxCanSampleRate;
}
