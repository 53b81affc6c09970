/*
 * Turns the recorded switches of a finished stream into periods, gap events, sequence counts and
 * silent time. Each function walks the records once or a few times in recorded order and keeps
 * nothing between calls. The segment number cuts the records into starts: periods, events and
 * sequence checks stay within one start, while the silence is measured across them. Records of one
 * start must therefore lie side by side, oldest first.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
// Ticks become milliseconds by the counter's rate: 106,667 ticks at 10,000,000 per second are
// 10.6667 ms. Fewer than two records or a rate of zero or less gives an empty list.
std::vector<double> callbackPeriodsMs(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond) {
  std::vector<double> periods;
  if (count < 2 || ticksPerSecond <= 0) return periods;
  periods.reserve(count - 1);
  for (size_t i = 1; i < count; ++i) {
    // The pause between the last switch of one start and the first of the next is a restart, not a
    // period.
    if (records[i].segment != records[i - 1].segment) continue;
    double ticks = static_cast<double>(records[i].ticks - records[i - 1].ticks);
    periods.push_back(ticks * 1000.0 / static_cast<double>(ticksPerSecond));
  }
  return periods;
}

std::vector<double> periodEndsSeconds(const SwitchRecord* records,
                                      size_t count,
                                      int64_t ticksPerSecond,
                                      int64_t startTicks) {
  std::vector<double> ends;
  if (count < 2 || ticksPerSecond <= 0) return ends;
  ends.reserve(count - 1);
  for (size_t i = 1; i < count; ++i) {
    // Skips the same pairs as callbackPeriodsMs, so entry n here is the end of period n there;
    // change both together.
    if (records[i].segment != records[i - 1].segment) continue;
    ends.push_back(static_cast<double>(records[i].ticks - startTicks) /
                   static_cast<double>(ticksPerSecond));
  }
  return ends;
}

std::vector<SwitchEvent> findSwitchEvents(const SwitchRecord* records,
                                          size_t count,
                                          long bufferFrames,
                                          double periodTicks) {
  std::vector<SwitchEvent> events;
  for (size_t first = 0; first < count;) {
    size_t end = first + 1;  // one start: [first, end)
    while (end < count && records[end].segment == records[first].segment) ++end;
    // The positions may count the halves of a start only if every switch has one and every step is
    // a whole number of buffers, zero included. One exception makes the whole start fall back on
    // counting switches.
    bool byPositions = bufferFrames > 0;
    for (size_t i = first + 1; i < end && byPositions; ++i) {
      int64_t step = records[i].samplePosition - records[i - 1].samplePosition;
      byPositions = records[i].positionValid && records[i - 1].positionValid && step >= 0 &&
                    step % bufferFrames == 0;
    }
    if (first < end && !records[first].positionValid) byPositions = false;
    // The lag behind the grid at each switch, then the least lag from each switch on. Judged by
    // the switches, the halves that a step of the positions names as lost count as served: they
    // are counted once, as that step's gap.
    std::vector<double> least(end - first, 0.0);
    int64_t namedLost = 0;
    for (size_t i = first; i < end && periodTicks > 0.0; ++i) {
      if (i > first && bufferFrames > 0 && records[i].positionValid &&
          records[i - 1].positionValid) {
        const int64_t step = records[i].samplePosition - records[i - 1].samplePosition;
        // With 512 frames a step of 1536 names two lost halves. Adding them to the switch count
        // keeps the lag level across that gap, so the time does not report it again.
        if (step > bufferFrames && step % bufferFrames == 0) namedLost += step / bufferFrames - 1;
      }
      double counted =
          byPositions
              ? static_cast<double>(records[i].samplePosition - records[first].samplePosition) /
                    bufferFrames
              : static_cast<double>(i - first + namedLost);
      least[i - first] =
          static_cast<double>(records[i].ticks - records[first].ticks) / periodTicks - counted;
    }
    // A running minimum from the back. With a period of 100 ticks and no positions, switches at 0,
    // 100, 300, 400 lag by 0, 0, 1, 1 and the rise stays: one half lost at the third. At 0, 100,
    // 290, 300, 400 the lag of 0.9 falls back to 0, so the third is only late.
    for (size_t i = end - first; i-- > 1;) least[i - 1] = std::min(least[i - 1], least[i]);
    long lostByTime = 0;
    for (size_t i = first + 1; i < end; ++i) {
      const SwitchRecord& previous = records[i - 1];
      const SwitchRecord& current = records[i];
      const bool positions = current.positionValid && previous.positionValid && bufferFrames > 0;
      const int64_t step = positions ? current.samplePosition - previous.samplePosition : 0;
      if (positions && step == 0) {
        events.push_back({i, HalfEvent::Repeated, 1, false});
      } else if (positions && step > bufferFrames && step % bufferFrames == 0) {
        events.push_back({i, HalfEvent::Lost, static_cast<long>(step / bufferFrames - 1), false});
      }
      // A step other than one buffer has already been judged by the positions. The time speaks
      // only where they are missing or claim a normal step.
      if (periodTicks <= 0.0 || (positions && step != bufferFrames)) continue;
      long total = std::lround(least[i - first] - least[0]);
      if (total > lostByTime) {
        // The total is counted from the beginning of the start, so only its growth since the last
        // such event is new.
        events.push_back({i, HalfEvent::Lost, total - lostByTime, true});
        lostByTime = total;
      } else if (static_cast<double>(current.ticks - previous.ticks) >= 1.5 * periodTicks) {
        events.push_back({i, HalfEvent::Late, 1, true});
      }
    }
    first = end;
  }
  return events;
}

namespace {

bool isHalf(long half) { return half == 0 || half == 1; }

}  // namespace

HalfSequence checkHalfSequence(const SwitchRecord* records, size_t count, long bufferFrames) {
  HalfSequence sequence;
  sequence.switches = count;
  for (size_t i = 0; i < count; ++i) {
    const SwitchRecord& current = records[i];
    if (!current.positionValid) ++sequence.withoutPosition;
    if (!isHalf(current.half)) {
      ++sequence.outOfOrder;
      continue;
    }
    if (i == 0 || records[i - 1].segment != current.segment) {
      ++sequence.inOrder;
      continue;
    }
    const SwitchRecord& previous = records[i - 1];
    if (!isHalf(previous.half)) {
      // Nothing to compare with: judge this one on its own.
      ++sequence.inOrder;
      continue;
    }
    if (!current.positionValid || !previous.positionValid || bufferFrames <= 0) {
      if (current.half != previous.half) {
        ++sequence.inOrder;
      } else {
        ++sequence.outOfOrder;
      }
      continue;
    }
    int64_t step = current.samplePosition - previous.samplePosition;
    if (step == 0) {
      ++sequence.repeatedHalves;
    } else if (step < 0 || step % bufferFrames != 0) {
      ++sequence.irregularPositions;
    } else {
      int64_t halves = step / bufferFrames;
      // An odd number of halves flips the buffer index and an even one keeps it: after half 0, a
      // step of three buffers must arrive with half 1, a step of two with half 0.
      long expectedHalf = halves % 2 ? 1 - previous.half : previous.half;
      if (current.half != expectedHalf) {
        ++sequence.outOfOrder;
      } else if (halves == 1) {
        ++sequence.inOrder;
      } else {
        sequence.missedHalves += static_cast<size_t>(halves - 1);
      }
    }
  }
  return sequence;
}

Silence findSilence(const SwitchRecord* records,
                    size_t count,
                    int64_t startTicks,
                    int64_t endTicks,
                    int64_t spanTicks) {
  Silence silence;
  int64_t previous = startTicks;
  auto wait = [&](int64_t until) {
    if (until - previous > spanTicks) {
      silence.ticks += until - previous;
      ++silence.spans;
    }
    previous = until;
  };
  // With a span of 50, a start at 0, switches at 10, 100 and 120 and an end at 200, the waits of
  // 90 and 80 count: 170 ticks in 2 spans. Segments are not looked at, so a slow restart counts as
  // silence too.
  for (size_t i = 0; i < count; ++i) wait(records[i].ticks);
  if (endTicks > previous) wait(endTicks);
  return silence;
}
