#include "streaming/stream_events.h"

namespace {

HANDLE createAutoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

}  // namespace

bool StreamEvents::createForStart() {
  justReplaced_ = false;
  if (replacedPending_) {
    bool all = true;
    for (const std::atomic<HANDLE>& event : notifyEvents) all = all && event.load();
    if (all) return true;
  }
  bool all = true;
  for (int i = 0; i < 3; ++i) {
    // The kernel driver may still signal the events of an earlier start; they stay open until
    // it has taken these.
    if (HANDLE previous = createdEvents[i].take().release()) {
      replacedEvents[i].reset(previous);
      justReplaced_ = true;
    }
    createdEvents[i].reset(createAutoResetEvent());
    notifyEvents[i] = createdEvents[i].get();
    all = all && createdEvents[i].holds();
  }
  // A second start keeps the wake-up event, on which the running thread may be waiting.
  if (!audioThreadWake.holds()) audioThreadWake.reset(createAutoResetEvent());
  return all;
}

void StreamEvents::current(HANDLE (&events)[3]) const {
  for (int i = 0; i < 3; ++i) events[i] = notifyEvents[i].load();
}

void StreamEvents::wake() const {
  if (HANDLE wake = audioThreadWake.get()) SetEvent(wake);
}

void StreamEvents::markReplaced(uint32_t waitMark) {
  if (!justReplaced_) return;
  justReplaced_ = false;
  replacedPending_ = true;
  replacedMark_ = waitMark;
}

bool StreamEvents::replacedPending(uint32_t* waitMark) const {
  *waitMark = replacedMark_;
  return replacedPending_;
}

void StreamEvents::closeReplaced() {
  replacedPending_ = false;
  for (SharedEvent& replaced : replacedEvents) replaced.close();
}

void StreamEvents::closeAll() {
  justReplaced_ = false;
  replacedPending_ = false;
  for (int i = 0; i < 3; ++i) {
    notifyEvents[i] = nullptr;
    createdEvents[i].close();
    replacedEvents[i].close();
  }
  audioThreadWake.close();
}

void StreamEvents::handOver(StreamEvents& taker) {
  for (int i = 0; i < 3; ++i) {
    taker.notifyEvents[i] = notifyEvents[i].exchange(nullptr);
    taker.createdEvents[i].reset(createdEvents[i].take().release());
    taker.replacedEvents[i].reset(replacedEvents[i].take().release());
  }
  taker.audioThreadWake.reset(audioThreadWake.take().release());
  justReplaced_ = false;
  replacedPending_ = false;
}
