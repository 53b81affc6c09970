#include "streaming/stream_control.h"

#include <cassert>
#include <optional>

#include "common/trace.h"
#include "device/device_link.h"
#include "device/device_requests.h"
#include "streaming/host_stream.h"

namespace {

// The kernel driver is given a moment with the new events before the audio thread waits on them.
constexpr DWORD kEventHandoverPauseMs = 10;

}  // namespace

// Ending a stream, in two turns with the lock and the wait for the audio thread between them.
class StreamControl::Ending {
 public:
  Ending(StreamControl& control, HostStream& stream) : control_(control), stream_(stream) {}

  // First turn, after the decision to end (which returned `startsSeen`): the stream stops
  // running and the audio thread is told to end. Quiet (a failed start, which hosts never follow
  // with stop) unless the thread serves this stream. `control` is the one the ending was made
  // with, named again for the analysis of its lock.
  void begin(StreamControl& control, uint32_t startsSeen, bool quiet) REQUIRES(control.lock_) {
    startsSeen_ = startsSeen;
    ResetEvent(control.takenOver_.get());
    stream_.setRunning(false);
    if (!quiet || control.audioThread_.serves(stream_)) {
      // The wake-up ends the audio thread's wait at once, however silent the hardware: it reads
      // isRunning after every wait and takes the cleared flag as its stop. Not through event 0:
      // a start on another host thread may set isRunning again before the thread reads it, and
      // the thread would hand the host a half the hardware never finished.
      asked_ = true;
      audioThread_ = control.audioThread_.askToEnd(stream_.wakeEvent());
    }
  }

  // Between the turns, without the lock.
  void awaitAudioThread() {
    if (asked_) control_.audioThread_.awaitEnd(std::move(audioThread_), control_.takenOver_.get());
  }

  // Second turn: what is left to do. Nothing (kLeaveToStart) when a start came since the first,
  // or another object took the device meanwhile.
  uint32_t finish(StreamControl& control) REQUIRES(control.lock_) {
    return control.decide(ControlEventKind::endingResumed, stream_, startsSeen_).actions;
  }

 private:
  StreamControl& control_;
  HostStream& stream_;
  uint32_t startsSeen_ = 0;
  bool asked_ = false;
  AudioThread::Ending audioThread_;
};

StreamControl& StreamControl::instance() {
  static StreamControl control;
  return control;
}

StreamControl::StreamControl()
    : takenOver_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), audioThread_(*this) {}

ControlTransition StreamControl::decide(ControlEventKind kind,
                                        const HostStream& stream,
                                        uint32_t seen) {
  const ControlTransition made = controlTransition(state_, {kind, objectOf(stream), seen});
  state_ = made.state;
  assert(controlInvariantViolation(state_).empty());
  return made;
}

ASIOError StreamControl::take(HostStream& stream, uint32_t* startsSeen) {
  SrwLockGuard guard(lock_);
  if (!::ownedByAnother(state_, objectOf(stream)) && !stream.callbacksHeld()) {
    return ASE_NotPresent;
  }
  const ControlTransition taken = decide(ControlEventKind::start, stream);
  if (taken.actions & kRefuse) {
    traceMessage("asio start refused: another driver object streams.\n");
    return ASE_HWMalfunction;
  }
  // An ending of this stream waiting for the audio thread learns that the stream goes on.
  if (taken.actions & kWakeEndings) SetEvent(takenOver_.get());
  currentBufferFrames = stream.frames();
  *startsSeen = taken.startsSeen;
  return ASE_OK;
}

bool StreamControl::stillLatestStart(HostStream& stream, uint32_t startsSeen) {
  closeUnusedEvents(stream);
  return decide(ControlEventKind::startResumed, stream, startsSeen).actions & kGoOn;
}

void StreamControl::closeUnusedEvents(StreamEvents& events) {
  uint32_t mark = 0;
  if (events.replacedPending(&mark) && audioThread_.leftWaitSince(mark)) events.closeReplaced();
  if (events.withdrawnPending(&mark) && audioThread_.leftWaitSince(mark)) events.closeAll();
}

void StreamControl::closeUnusedEvents(HostStream& stream) {
  closeUnusedEvents(stream.events());
  closeUnusedEvents(orphanedEvents);
}

void StreamControl::retireEvents(HostStream& stream) {
  // Withdrawn first, then the mark: a wait that begins after it finds no event.
  stream.events().withdraw();
  stream.events().markWithdrawn(audioThread_.waitMark());
  closeUnusedEvents(stream.events());
}

void StreamControl::releaseOrphanedEvents() {
  deviceStopPending = false;
  orphanedEvents.markWithdrawn(orphanedMark_);
  closeUnusedEvents(orphanedEvents);
}

ASIOError StreamControl::registerEvents(HostStream& stream, HANDLE device) {
  // A stream that runs keeps running: the audio thread never sees a stop between the two
  // starts, and serves on with the new events.
  stream.prepareStart();
  stream.setRunning(true);
  HANDLE events[3];
  stream.events().current(events);
  if (!(events[0] && events[1] && events[2])) return ASE_OK;
  if (!requestRegisterEvents(device, events)) {
    traceMessage("failed to set event: 0x%x\n", static_cast<unsigned>(GetLastError()));
    return ASE_HWMalfunction;
  }
  // The kernel driver signals these now: a stop that could not reach it has its answer.
  if (deviceStopPending) releaseOrphanedEvents();
  // A thread that serves on may still wait on the events these replaced: they close once it has
  // left that wait, never before.
  stream.events().markReplaced(audioThread_.waitMark());
  return ASE_OK;
}

ASIOError StreamControl::start(HostStream& stream, uint32_t startsSeen) {
  UniqueDevice device = openDevice();
  std::optional<Ending> undo;
  const ASIOError result = startTurns(stream, startsSeen, device, undo);
  if (!undo) return result;

  undo->awaitAudioThread();
  SrwLockGuard guard(lock_);
  if (undo->finish(*this) & kStopDevice) {
    if (device) {
      requestClearEvents(device.get());
      requestStop(device.get());
    }
    retireEvents(stream);
    audioThread_.releaseEndedHandles();
  }
  return result;
}

ASIOError StreamControl::startTurns(HostStream& stream,
                                    uint32_t startsSeen,
                                    UniqueDevice& device,
                                    std::optional<Ending>& undo) {
  // A failed start leaves nothing running that it started (hosts never call stop after it): it
  // is undone as an ending, whose first turn is the failing one's.
  auto fail = [&]() REQUIRES(lock_) {
    undo.emplace(*this, stream);
    undo->begin(*this, decide(ControlEventKind::startFailed, stream).startsSeen, true);
    return ASE_HWMalfunction;
  };
  {
    SrwLockGuard guard(lock_);
    if (!stillLatestStart(stream, startsSeen)) return ASE_OK;
    if (!device || registerEvents(stream, device.get()) != ASE_OK) return fail();
  }

  Sleep(kEventHandoverPauseMs);
  audioThread_.calibrateClock();
  UniqueThread leaving;
  {
    SrwLockGuard guard(lock_);
    if (!stillLatestStart(stream, startsSeen)) return ASE_OK;
    leaving = audioThread_.handOver(stream);
  }
  if (leaving) {
    AudioThread::awaitLeaving(leaving.get());
    SrwLockGuard guard(lock_);
    if (!stillLatestStart(stream, startsSeen)) return ASE_OK;
    audioThread_.startSuccessor(leaving.get());
  }

  uint32_t mark = 0;
  bool replaced = false;
  {
    SrwLockGuard guard(lock_);
    replaced = stream.events().replacedPending(&mark);
    // Woken, a thread that serves on moves to the new events at once.
    if (replaced) stream.events().wake();
  }
  if (replaced) audioThread_.awaitLeftWaitSince(mark);

  SrwLockGuard guard(lock_);
  if (!stillLatestStart(stream, startsSeen)) return ASE_OK;
  audioThread_.markDeviceStart();
  if (!requestStart(device.get())) {
    traceMessage("failed to Start input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
    return fail();
  }
  traceMessage("Start In..............!!!\n");
  // Kept for the stop: the device may refuse new opens by then.
  streamingDevice = std::move(device);
  return ASE_OK;
}

void StreamControl::stopDevice(HostStream& stream, bool quiet) {
  UniqueDevice fresh = openDevice();
  if (!fresh && !quiet) traceMessage("Quorvex Handle is NULL\n");
  // A device that cannot be opened now (another program holds it, access is denied) still
  // answers over the handle the stream started with.
  const HANDLE device = fresh ? fresh.get() : streamingDevice.get();
  bool stopped = false;
  if (device) {
    // Withdraw the events first, so the kernel driver signals nothing we are about to close.
    requestClearEvents(device);
    stopped = requestStop(device);
    const DWORD error = stopped ? ERROR_SUCCESS : GetLastError();
    if (!stopped && fresh && !quiet)
      traceMessage("failed to stop: 0x%x\n", static_cast<unsigned>(error));
    // A device that went away holds nothing of the stream any more: its events may go.
    if (!stopped && isRemovedDeviceError(error)) stopped = true;
  }
  if (!fresh && !stopped) {
    // The kernel driver may still signal the events it was given: they stay open until a later
    // stop, the next start or the last release reaches it.
    // Like any withdrawn events, they close only once no wait of the audio thread can use them.
    if (stream.events().notifyEvent(0)) {
      orphanedEvents.closeAll();
      stream.events().withdraw();
      orphanedMark_ = audioThread_.waitMark();
      stream.events().handOver(orphanedEvents);
    }
    deviceStopPending = true;
    return;
  }
  retireEvents(stream);
  streamingDevice.reset();
  releaseOrphanedEvents();
}

void StreamControl::finishPendingDeviceStop() {
  if (!deviceStopPending) return;
  UniqueDevice fresh = openDevice();
  const HANDLE device = fresh ? fresh.get() : streamingDevice.get();
  if (!device) return;
  requestClearEvents(device);
  if (!requestStop(device) && !fresh && !isRemovedDeviceError(GetLastError())) return;
  streamingDevice.reset();
  releaseOrphanedEvents();
}

void StreamControl::stop(HostStream& stream) {
  std::optional<Ending> ending;
  {
    SrwLockGuard guard(lock_);
    // What an earlier stop withdrew goes, if no wait can use it any more.
    closeUnusedEvents(stream);
    // Another object's stream runs, and the device has one: this object has nothing to end.
    const ControlTransition first = decide(ControlEventKind::stop, stream);
    if (first.actions & kLeaveAlone) return;
    ending.emplace(*this, stream);
    ending->begin(*this, first.startsSeen, false);
  }
  ending->awaitAudioThread();

  SrwLockGuard guard(lock_);
  // A start since the first turn runs the stream now; it replaced the events itself. While its
  // host hears of a hardware stop, the owner keeps the stream: the audio thread lets it go once
  // the host has answered.
  if (!(ending->finish(*this) & kStopDevice)) return;
  stopDevice(stream, false);
  audioThread_.releaseEndedHandles();
}

void StreamControl::onHardwareStop(HostStream& stream) {
  uint32_t buffersSeen;
  {
    SrwLockGuard guard(lock_);
    decide(ControlEventKind::hardwareStop, stream);
    buffersSeen = stream.buffersGeneration();
  }
  traceMessage("Hardware stop.\n");
  stream.setRunning(false);
  // The callbacks go back with the buffers; a host that answers by creating buffers again (on any
  // thread, even inside the request below) keeps them and its new callbacks.
  const HostCallbacks::Returned returned = stream.disposeAfterHardwareStop(buffersSeen);
  traceMessage("asio stop.\n");
  stop(stream);
  {
    // The gate is entered just before the host is called, so a destructor waits a few
    // instructions for it. A disposeBuffers or destructor that handed the callbacks back since
    // leaves nothing to call; one that comes after waits for the host to have heard of the stop.
    HostCallbacks::Call call(stream.callbacks(), returned);
    call.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  }
  SrwLockGuard guard(lock_);
  // A host that restarted inside the request streams on; otherwise the device is free.
  decide(ControlEventKind::resetRequestReturned, stream);
}

void StreamControl::detach(HostStream& stream, bool lastObject) {
  SrwLockGuard guard(lock_);
  audioThread_.forget(stream);
  closeUnusedEvents(stream);
  // A start that slipped in beside the destructor's stop: nothing may stream for a driver object
  // that is gone.
  if (decide(ControlEventKind::detach, stream).actions & kStopDevice) {
    stream.setRunning(false);
    stopDevice(stream, true);
  }
  if (lastObject) finishPendingDeviceStop();
}

void StreamControl::releaseEndedThreads() {
  SrwLockGuard guard(lock_);
  audioThread_.releaseEndedHandles();
  closeUnusedEvents(orphanedEvents);
}

void StreamControl::onLeft(HostStream& stream) {
  // Past its last wait: nothing it withdrew from the thread can be waited on any more.
  SrwLockGuard guard(lock_);
  closeUnusedEvents(stream);
}
