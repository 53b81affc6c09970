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
  unsigned segment = 0;        // which start it belongs to: 0, then one more per recovery
};

using stats::summarize;
using stats::Summary;

// The time between consecutive switches of one start, in milliseconds.
std::vector<double> callbackPeriodsMs(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond);

// When each of those periods ended, in seconds since startTicks, in the same order.
std::vector<double> periodEndsSeconds(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond,
                                      int64_t startTicks);

// What a switch says of the halves between it and the one before it (of the same start).
enum class HalfEvent {
  Lost,      // halves that no switch served: a gap
  Repeated,  // the same position again
  Late,      // one buffer on, as it should be, but more than 1.5 periods after the one before
};

struct SwitchEvent {
  size_t index = 0;  // of the switch that ended the gap
  HalfEvent kind = HalfEvent::Lost;
  long halves = 0;        // Lost: how many halves; otherwise 1
  bool fromTime = false;  // Lost: judged by the time, the driver gave no positions
};

// With both positions the position decides: a step of k > 1 buffers is a gap of k - 1 halves,
// no step a repeated half, one buffer after more than 1.5 periods a late half (a late callback
// that the driver then serves loses nothing). Without positions the time decides: a period of
// p >= 1.5 nominal periods is a gap of round(p) - 1 halves. Steps that are no multiple of the
// buffer are irregular positions (checkHalfSequence counts them), no event here.
std::vector<SwitchEvent> findSwitchEvents(const SwitchRecord* records,
                                          size_t count,
                                          long bufferFrames,
                                          double periodTicks);

// How the halves arrived. Each switch after the first of its start is judged against the one
// before it:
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
