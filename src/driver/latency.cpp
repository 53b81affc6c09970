/*
 * Turns a rate and buffer size into reported latencies: 48000 Hz with 256 frames gives 352 in, 400
 * out.
 */
#include "driver/latency.h"

#include "driver/double_truncation.h"

ChannelLatencies latenciesFor(double sampleRate, long bufferFrames) {
  return ChannelLatencies{truncateToInt32((sampleRate + sampleRate) / 1000.0 + bufferFrames),
                          truncateToInt32((sampleRate * 3.0) / 1000.0 + bufferFrames)};
}
