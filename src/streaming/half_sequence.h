// Which buffer half a wake-up of the audio thread hands the host, and how many halves the
// hardware finished meanwhile that no switch handed over: the count behind the sample position.
//
// The kernel driver signals event 0 and event 1 in turn, one per buffer period, and both are
// auto-reset: a thread that wakes late finds a signal or two collapsed into one, and a device
// that signals late (a burst: halves held back, then signalled within microseconds) leaves
// signals of halves that a late wake-up has counted already. The events carry no number, so the
// count rests on the alternation of the indices and on the time: a timeline of the halves, kept
// by the audio thread between its wake-ups, with no system call and no lock.
//
// The timeline keeps when the hardware finished the latest counted half, at the latest: the
// earliest wake-up that proved a half, carried on by whole periods. From it the time tells how
// many halves are finished by now, and a late wake-up that finds both events set counts those:
// the device produced them at their times, whatever it signalled so far (a burst, a late
// clock's merged signals). A signal of a half that the time counted already (the rest of that
// burst) is dropped, and so is a signal of the half just counted; a lone signal in its turn is
// one half, however late (a device back from a silence, or driven by hand). So each half the
// device produced is counted once, and the position follows the device's clock, not the
// machine's: each half proved on time pulls the timeline to the device, which it may also leave
// a thousandth of a period later per half (a device slower than the machine's clock). After a
// silence that the host was told of as a stall, the device's next signal starts the timeline
// afresh: a device back from a stall did not produce the halves of its silence.
#pragma once

#include <cstdint>

struct HalfDecision {
  bool deliver;   // false: a signal of a half already counted; nothing to do
  long half;      // the half that is due now
  uint32_t lost;  // halves the hardware finished since the last switch, besides this one
};

// Beyond this many periods since the latest counted half a wake-up is late: the other event may
// hold a half too, and is looked at.
constexpr double kLateAfterPeriods = 1.5;

class HalfTimeline {
 public:
  // start: nothing counted; the next signal is the stream's first half. `startedAt`: when the
  // device was started, at the earliest: the first signal is the first half, whenever it comes
  // (the first switch reports one buffer), and the timeline runs from a period after it at most.
  void restart(double startedAt) {
    started_ = true;
    first_ = true;
    finishedAt_ = startedAt;
    uncounted_ = 0;
    afterBurst_ = 0;
  }

  // Periods from the latest counted half's end (or the start) to `now` (in the caller's ticks,
  // `periodTicks` a period); 0 before restart().
  // True until the first half after restart() is counted: its wake-up looks at no other event.
  bool awaitsFirst() const { return !started_ || first_; }
  double periodsSinceLatest(double now, double periodTicks) const;

  // A wake-up at `now` by the event of half `signalled`; `otherSignalled`: the other event was
  // found set as well (looked at only after a late wake-up, and then taken). `afterStall`: the
  // host was told that the device stalled since the latest counted half. A period of 0 (no rate
  // known) leaves the alternation alone to count.
  HalfDecision onWake(long signalled,
                      bool otherSignalled,
                      double now,
                      double periodTicks,
                      bool afterStall);

 private:
  bool started_ = false;     // restart() came
  bool first_ = false;       // no half counted since
  long latestHalf_ = 0;      // the half of the latest counted
  double finishedAt_ = 0;    // when the hardware finished the latest counted half, at the latest
  uint32_t uncounted_ = 0;   // signals that may still come of halves the time counted (a burst's)
  uint32_t afterBurst_ = 0;  // halves to come in which a late one of those may still arrive
};
