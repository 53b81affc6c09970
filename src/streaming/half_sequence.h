// Which buffer half a wake-up of the audio thread hands the host, and how many the hardware
// finished meanwhile that no switch handed over.
//
// The kernel driver signals event 0 and event 1 in turn, one per buffer period, and both are
// auto-reset: a thread that wakes late finds a signal or two collapsed into one, and the event it
// is given first may be the older half. The alternation of the indices and the time since the
// last switch tell what happened: a pure rule, run on the audio thread at every switch.
#pragma once

#include <cstdint>

struct HalfDecision {
  bool deliver;   // false: a signal of a half already handed over; nothing to do
  long half;      // the half that is due now
  uint32_t lost;  // halves the hardware finished since the last switch, besides this one
};

// Beyond this many periods since the latest switch a wake-up is late: the other event may hold
// a half too, and is looked at.
constexpr double kLateAfterPeriods = 1.5;

// `first`: no switch since start. `last`: the half of the latest switch. `signalled`: the half
// whose event woke the thread; `otherSignalled`: the other event was found set as well (looked at
// only after a late wake-up, and then taken: it is stale). `periods`: the time since the latest
// switch in buffer periods.
//
// The hardware never finishes the same half twice in a row, so a signal of the half just handed
// over is a leftover and is dropped. A late wake-up that finds both events set counts the halves
// since the latest switch by the time (two at least) and hands over the one that count lands on.
HalfDecision decideHalf(bool first, long last, long signalled, bool otherSignalled, double periods);
