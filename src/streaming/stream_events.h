// StreamEvents: the three notification events of one driver object's stream (the kernel driver
// signals 0 and 1 when a buffer half is done, 2 when the hardware stopped) and the audio thread's
// wake-up, which only the driver sets.
//
// Life: start makes the three events (a start over a running stream makes new ones and keeps
// the ones they replace until the kernel driver and the audio thread have moved on), stop
// withdraws them all from the audio thread and closes them once no wait can use them. The
// wake-up event is made by the first start and goes with the stop's.
// Threads: start and stop run on host threads (or the audio thread, inside a callback) under the
// stream-control lock, which serialises them and guards everything but the handles' slots; the
// audio thread reads the current handles at every pass without a lock. Each handle is closed
// once: whoever takes it out of its slot closes it. A replaced or withdrawn event is closed only
// once the audio thread has left every wait that began before it was replaced or withdrawn
// (AudioThread's wait count), never on a timeout: stream control closes it at a later turn (a
// start, a stop, the object's detach) or as the audio thread leaves. It makes no wait of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/handles.h"

class StreamEvents {
 public:
  static constexpr int kHardwareStopEvent = 2;

  // start: three new events; a previous set waits in the replaced slots. While a set may still be
  // waited on (the one an earlier start replaced, or the one a stop withdrew, which is taken up
  // again, its stale signals cleared), the current set stays (the kernel driver is given it
  // again) and only its missing events are made. False when an event cannot be made (that slot
  // stays empty, and the kernel driver is not given the set).
  bool createForStart();
  // The set the kernel driver is given, in index order.
  void current(HANDLE (&events)[3]) const;
  // What the audio thread waits on: event `index`, or null when there is none.
  HANDLE notifyEvent(int index) const { return notifyEvents[index].load(); }
  HANDLE wakeEvent() const { return publishedWake_.load(); }
  // Ends the audio thread's wait at once, so that it looks at the stream again.
  void wake() const;
  // After the kernel driver took the current set: the replaced ones (if this start replaced any)
  // are to close once the audio thread's wait count has moved on from `waitMark`.
  void markReplaced(uint32_t waitMark);
  // True while replaced events wait to close; `waitMark` then says since when.
  bool replacedPending(uint32_t* waitMark) const;
  // Once no wait of the audio thread can use them: the replaced ones go.
  void closeReplaced();
  // stop: the audio thread finds no event from its next read on; all stay open until closeAll.
  void withdraw();
  // After withdraw: the events are to close once the audio thread's wait count has moved on
  // from `waitMark`.
  void markWithdrawn(uint32_t waitMark);
  // True while withdrawn events wait to close; `waitMark` then says since when.
  bool withdrawnPending(uint32_t* waitMark) const;
  // Once no wait of the audio thread can use them: every event goes.
  void closeAll();
  // Moves every event into `taker`, whose closeAll() then closes them; this one holds none.
  void handOver(StreamEvents& taker);

 private:
  std::atomic<HANDLE> notifyEvents[3] = {};     // what the kernel driver signals; not owning
  SharedEvent createdEvents[3];                 // the same events, owned
  SharedEvent replacedEvents[3];                // a second start's predecessors, until released
  SharedEvent audioThreadWake;                  // never given to the kernel driver, owned
  std::atomic<HANDLE> publishedWake_{nullptr};  // the wake-up the audio thread waits on; not owning
  bool justReplaced_ = false;      // the latest createForStart filled the replaced slots
  bool replacedPending_ = false;   // the replaced events wait for the mark below
  uint32_t replacedMark_ = 0;      // the audio thread's wait count when they were
  bool withdrawnPending_ = false;  // a stop withdrew every event; they wait for the mark
  uint32_t withdrawnMark_ = 0;     // the audio thread's wait count when they were
};
