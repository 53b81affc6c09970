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
  bool deliver;     // false: a signal of a half already counted; nothing to do
  long half;        // the half that is due now
  uint32_t lost;    // halves the hardware finished since the last switch, besides this one
  uint32_t credit;  // halves counted by the time whose signals may still come
};

// Beyond this many periods since the latest switch a wake-up is late: halves may have been lost,
// and the other event is looked at.
constexpr double kLateAfterPeriods = 1.5;

// `first`: no switch since start. `last`: the half of the latest switch. `signalled`: the half
// whose event woke the thread; `otherSignalled`: the other event was found set as well (looked at
// only after a late wake-up, and then taken: it is stale). `periods`: the time since the latest
// switch in buffer periods. `credit`: what the previous decision left.
//
// A late wake-up that finds both events set counts the halves by the time and hands over the one
// that count lands on. One that finds only its own set, more than a period late, counts by the
// time too: the hardware finished those halves, and their signals, if they still come at once,
// are taken as already counted.
HalfDecision decideHalf(bool first,
                        long last,
                        long signalled,
                        bool otherSignalled,
                        double periods,
                        uint32_t credit);
