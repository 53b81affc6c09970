#include "streaming/stream_events.h"

namespace {

HANDLE createAutoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

}  // namespace

bool StreamEvents::createForStart() {
  justReplaced_ = false;
  // A set that a wait of the audio thread may still use stays open, and so does the current set,
  // so that no third one is needed. A withdrawn set is the stream's again, without what the
  // kernel driver signalled before it forgot it.
  const bool keepCurrent = replacedPending_ || withdrawnPending_;
  if (withdrawnPending_) {
    withdrawnPending_ = false;
    for (const SharedEvent& event : createdEvents) {
      if (HANDLE kept = event.get()) ResetEvent(kept);
    }
  }
  bool all = true;
  for (int i = 0; i < 3; ++i) {
    if (!keepCurrent || !createdEvents[i].holds()) {
      // The kernel driver may still signal the events of an earlier start; they stay open until
      // it has taken these.
      if (HANDLE previous = createdEvents[i].take().release()) {
        replacedEvents[i].reset(previous);
        justReplaced_ = true;
      }
      createdEvents[i].reset(createAutoResetEvent());
    }
    notifyEvents[i] = createdEvents[i].get();
    all = all && createdEvents[i].holds();
  }
  // A second start keeps the wake-up event, on which the running thread may be waiting.
  if (!audioThreadWake.holds()) audioThreadWake.reset(createAutoResetEvent());
  publishedWake_ = audioThreadWake.get();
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

void StreamEvents::withdraw() {
  justReplaced_ = false;
  for (std::atomic<HANDLE>& event : notifyEvents) event = nullptr;
  publishedWake_ = nullptr;
}

void StreamEvents::markWithdrawn(uint32_t waitMark) {
  withdrawnPending_ = true;
  withdrawnMark_ = waitMark;
}

bool StreamEvents::withdrawnPending(uint32_t* waitMark) const {
  *waitMark = withdrawnMark_;
  return withdrawnPending_;
}

void StreamEvents::closeAll() {
  withdraw();
  replacedPending_ = false;
  withdrawnPending_ = false;
  for (int i = 0; i < 3; ++i) {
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
  publishedWake_ = nullptr;
  justReplaced_ = false;
  replacedPending_ = false;
  withdrawnPending_ = false;
}
