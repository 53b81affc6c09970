// The stream's figures, computed after the stream from what the callbacks recorded: pure
// functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "summary.h"

// What one buffer switch recorded.
struct SwitchRecord {
  int64_t ticks = 0;           // QueryPerformanceCounter on entry to the callback
  int64_t samplePosition = 0;  // the driver's sample position for this switch
  bool positionValid = false;  // the driver gave a position (time info flag or ASE_OK)
  long half = 0;               // the buffer index the driver passed
};

using stats::summarize;
using stats::Summary;

// The time between consecutive switches, in milliseconds.
std::vector<double> callbackPeriodsMs(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond);

// How the halves arrived. Each switch after the first is judged against the one before it:
// with positions, the position must grow by bufferFrames and the half alternate; a growth of
// k times bufferFrames means k - 1 halves were missed (the half must then match the parity of
// k); no growth means the half was repeated; any other growth is irregular. Without positions
// only the alternation of the half can be judged.
struct HalfSequence {
  size_t switches = 0;
  size_t inOrder = 0;  // switches that followed their predecessor correctly
  size_t missedHalves = 0;
  size_t repeatedHalves = 0;
  size_t outOfOrder = 0;          // a half index that is not 0 or 1, or does not fit
  size_t irregularPositions = 0;  // a position step that is no multiple of the buffer size
  size_t withoutPosition = 0;     // switches for which the driver gave no position

  bool clean() const {
    return missedHalves == 0 && repeatedHalves == 0 && outOfOrder == 0 && irregularPositions == 0;
  }
};

HalfSequence checkHalfSequence(const SwitchRecord* records, size_t count, long bufferFrames);
