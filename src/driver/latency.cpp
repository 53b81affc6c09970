#include "driver/latency.h"

#include "driver/double_truncation.h"

ChannelLatencies latenciesFor(double sampleRate, long bufferFrames) {
  long half = bufferFrames / 2;
  return ChannelLatencies{truncateToInt32((sampleRate + sampleRate) / 1000.0 + half),
                          truncateToInt32((sampleRate * 3.0) / 1000.0 + half)};
}
