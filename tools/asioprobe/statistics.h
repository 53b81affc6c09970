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
  Late,      // 1.5 periods or more after the one before, and nothing lost
};

struct SwitchEvent {
  size_t index = 0;  // of the switch that ended the gap
  HalfEvent kind = HalfEvent::Lost;
  long halves = 0;        // Lost: how many halves; otherwise 1
  bool fromTime = false;  // judged by the time, not by the positions
};

// With both positions a step of k > 1 buffers is a gap of k - 1 halves and no step a repeated
// half. The time shows the gaps that the positions do not: within one start, the lag behind
// the nominal grid (the time since the start in periods, less the halves the positions, or
// without them the switches, count) only grows for good where halves were lost; a late switch
// that the driver catches up on raises it for a moment. So the halves lost by a switch are the
// rounded rise, at that switch, of the least lag from there to the end of the start; a switch
// 1.5 periods or more after the one before that loses none is a late half. A clock that runs
// slower than the nominal rate looks like a half lost now and then. Steps that are no multiple
// of the buffer are irregular positions (checkHalfSequence counts them), no event, and a start
// with any is judged by its switches.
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

// Time in which no buffer switch came while the stream ran: from its start to the first switch,
// between two switches, and from the last switch to its end, each wait longer than
// `spanTicks` (a silent span) counted whole. A stream with no switch is silent throughout.
struct Silence {
  int64_t ticks = 0;  // the spans' total
  size_t spans = 0;
};

Silence findSilence(const SwitchRecord* records,
                    size_t count,
                    int64_t startTicks,
                    int64_t endTicks,
                    int64_t spanTicks);
