// StreamEvents: the three notification events of one driver object's stream (the kernel driver
// signals 0 and 1 when a buffer half is done, 2 when the hardware stopped) and the audio thread's
// wake-up, which only the driver sets.
//
// Life: start makes the three events (a start over a running stream makes new ones and keeps
// the ones they replace until the kernel driver and the audio thread have moved on), stop closes
// them all. The wake-up event is made by the first start and closed by the stop.
// Threads: start and stop run on host threads (or the audio thread, inside a callback) under the
// stream-control lock, which serialises them and guards everything but the handles' slots; the
// audio thread reads the current handles at every pass without a lock. Each handle is closed
// once: whoever takes it out of its slot closes it. A replaced event is closed only once the
// audio thread has left every wait that began before it was replaced (AudioThread's wait count),
// never on a timeout; it makes no wait of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/handles.h"

class StreamEvents {
 public:
  static constexpr int kHardwareStopEvent = 2;

  // start: three new events; a previous set waits in the replaced slots. While the set replaced
  // by an earlier start may still be waited on, the current set stays (the kernel driver is given
  // it again). False when an event cannot be made (that slot stays empty, and the kernel driver
  // is not given the set).
  bool createForStart();
  // The set the kernel driver is given, in index order.
  void current(HANDLE (&events)[3]) const;
  // What the audio thread waits on: event `index`, or null when there is none.
  HANDLE notifyEvent(int index) const { return notifyEvents[index].load(); }
  HANDLE wakeEvent() const { return audioThreadWake.get(); }
  // Ends the audio thread's wait at once, so that it looks at the stream again.
  void wake() const;
  // After the kernel driver took the current set: the replaced ones (if this start replaced any)
  // are to close once the audio thread's wait count has moved on from `waitMark`.
  void markReplaced(uint32_t waitMark);
  // True while replaced events wait to close; `waitMark` then says since when.
  bool replacedPending(uint32_t* waitMark) const;
  // Once no wait of the audio thread can use them: the replaced ones go.
  void closeReplaced();
  // stop: every event goes.
  void closeAll();
  // Moves every event into `taker`, whose closeAll() then closes them; this one holds none.
  void handOver(StreamEvents& taker);

 private:
  std::atomic<HANDLE> notifyEvents[3] = {};  // what the kernel driver signals; not owning
  SharedEvent createdEvents[3];              // the same events, owned
  SharedEvent replacedEvents[3];             // a second start's predecessors, until released
  SharedEvent audioThreadWake;               // never given to the kernel driver
  bool justReplaced_ = false;                // the latest createForStart filled the replaced slots
  bool replacedPending_ = false;             // the replaced events wait for the mark below
  uint32_t replacedMark_ = 0;                // the audio thread's wait count when they were
};
