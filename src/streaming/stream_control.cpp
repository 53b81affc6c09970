// start and stop: the kernel driver's streaming state, the notification events and the audio
// thread.
#include "common/trace.h"
#include "device/device_discovery.h"
#include "device/device_requests.h"
#include "driver/asio_quorvex.h"
#include "panel/panel_status.h"
#include "panel/pipe_server.h"
#include "streaming/audio_thread.h"
#include "streaming/stream_owner.h"

#include <optional>

namespace {

using UniqueDevice = UniqueHandle<KernelDeviceTraits>;

// The kernel driver is given a moment with the new events before the audio thread waits on them.
constexpr DWORD kEventHandoverPauseMs = 10;

// The device reopen step of start and stop. Those two can run at the same time, on a host
// thread and on the audio thread (a hardware stop), so the fresh handle stays the call's own
// while it talks to the kernel driver: neither closes a handle that the other is using.
UniqueDevice reopenDeviceForThisCall(SharedDeviceHandle& held) {
  held.close();
  return UniqueDevice(openKernelDevice(1));
}

void createNotifyEvents(AsioQuorvex& driver) {
  for (int i = 0; i < 3; ++i) {
    // The kernel driver may still hold the events of an earlier start; they stay open until it
    // has taken these.
    if (HANDLE previous = driver.createdEvents[i].take().release()) {
      driver.replacedEvents[i].reset(previous);
    }
    driver.createdEvents[i].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    driver.notifyEvents[i] = driver.createdEvents[i].get();
  }
  // A second start keeps the wake-up event, on which the running thread may be waiting.
  if (!driver.audioThreadWake.holds()) {
    driver.audioThreadWake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  }
}

// The events start made, and the wake-up event, taken out of the driver object: from here on
// the caller's own, so that nothing else closes them.
struct TakenEvents {
  explicit TakenEvents(AsioQuorvex& driver) : wake(driver.audioThreadWake.take()) {
    for (int i = 0; i < 3; ++i) {
      events[i] = driver.createdEvents[i].take();
      replaced[i] = driver.replacedEvents[i].take();
    }
  }
  UniqueEvent events[3];
  UniqueEvent replaced[3];
  UniqueEvent wake;
};

// Closes the taken events once nothing signals or waits on them any more.
void closeEvents(AsioQuorvex& driver, TakenEvents& taken) {
  for (int i = 0; i < 3; ++i) {
    driver.notifyEvents[i] = nullptr;
    taken.events[i].reset();
    taken.replaced[i].reset();
  }
}

// Hands the events to the kernel driver, starts the audio thread and then the hardware.
ASIOError startStreaming(AsioQuorvex& driver, HANDLE device) REQUIRES(streamControl) {
  const HANDLE events[3] = {driver.notifyEvents[0], driver.notifyEvents[1], driver.notifyEvents[2]};
  const bool allEvents = events[0] && events[1] && events[2];
  if (allEvents && !requestRegisterEvents(device, events)) {
    traceMessage("failed to set event: 0x%x\n", static_cast<unsigned>(GetLastError()));
    return ASE_HWMalfunction;
  }
  Sleep(kEventHandoverPauseMs);
  timerOn(&driver);
  if (allEvents) {
    // The kernel driver signals the new events now. A thread that serves on may still wait on
    // the ones they replaced: woken, it moves to the new ones at once, and the replaced ones
    // close once no wait uses them.
    if (HANDLE wake = driver.audioThreadWake.get()) SetEvent(wake);
    waitUntilAudioThreadLeftItsWait();
    for (SharedEvent& replaced : driver.replacedEvents) replaced.close();
  }
  if (!requestStart(device)) {
    traceMessage("failed to Start input buffers: 0x%x\n", static_cast<unsigned>(GetLastError()));
    return ASE_HWMalfunction;
  }
  traceMessage("Start In..............!!!\n");
  return ASE_OK;
}

// Ending a stream takes two turns with the stream-control lock, with the wait for the audio
// thread between them. A start of the same object that comes in that wait (on another host
// thread, or inside a callback of the thread waited for) takes the stream on: the ending then
// leaves the device, the events and the owner to it.
class StreamEnding {
 public:
  // First turn: the stream stops running and the audio thread is told to end, unless `quiet` (a
  // failed start, which hosts never follow with stop) and the thread serves another object or
  // none is recorded.
  StreamEnding(AsioQuorvex& driver, bool quiet)
      : driver_(driver), startsSeen_(driver.streamStarts) {
    driver.isRunning = false;
    if (!quiet || (audioThreadDriver == &driver && ASIOThreadHandle.holds())) {
      // The wake-up ends the audio thread's wait at once, however silent the hardware: it reads
      // isRunning after every wait and takes the cleared flag as its stop. Not through event 0:
      // a start on another host thread may set isRunning again before the thread reads it, and
      // the thread would hand the host a half the hardware never finished.
      asked_ = true;
      audioThread_ = askAudioThreadToEnd(driver.audioThreadWake.get());
    }
  }

  // Between the turns, without the lock.
  void awaitAudioThread() {
    if (asked_) awaitAudioThreadEnd(std::move(audioThread_));
  }

  // Second turn: true when the stream is this ending's to finish, no start having come since the
  // first.
  bool stillOurs() const { return driver_.streamStarts == startsSeen_; }

 private:
  AsioQuorvex& driver_;
  const uint32_t startsSeen_;
  bool asked_ = false;
  UniqueThread audioThread_;
};

// The last turn of a failed start: the kernel driver forgets the events and stops, and the
// events close. Quietly; the failure was traced where it happened.
void undoStart(AsioQuorvex& driver, HANDLE device) REQUIRES(streamControl) {
  TakenEvents taken(driver);
  if (KernelDeviceTraits::isHandle(device)) {
    requestClearEvents(device);
    requestStop(device);
  }
  closeEvents(driver, taken);
  releaseStream(&driver);
  releaseEndedAudioThreadHandles();
}

}  // namespace

ASIOError AsioQuorvex::start() {
  traceMessage("asio start.\n");
  pipeReadTheadClose(this);
  startPipeReadThread(this);
  if (!hostCallbacks) return ASE_NotPresent;

  UniqueDevice device;
  std::optional<StreamEnding> undo;
  ASIOError result;
  {
    StreamControlScope control;
    if (!takeStream(this)) {
      traceMessage("asio start refused: another driver object streams.\n");
      return ASE_HWMalfunction;
    }
    ++streamStarts;

    isRunning = false;
    positionSequence.beginWrite();
    samplePosition = 0.0;
    systemTimeStamp.hi = 0;
    systemTimeStamp.lo = 0;
    positionSequence.endWrite();
    currentHalf = 0;
    createNotifyEvents(*this);
    isRunning = true;

    device = reopenDeviceForThisCall(deviceHandle);
    result = device ? startStreaming(*this, device.get()) : ASE_HWMalfunction;
    if (result == ASE_OK) {
      // Held as after every device operation, until the next one closes it.
      deviceHandle.reset(device.release());
    } else {
      // A failed start leaves nothing running that it started: hosts never call stop after it.
      undo.emplace(*this, true);
    }
  }
  if (undo) {
    undo->awaitAudioThread();
    StreamControlScope control;
    if (undo->stillOurs()) undoStart(*this, device.get());
    deviceHandle.reset(device.release());
    return result;
  }

  // Streaming runs whatever becomes of the record: a host told that start failed would never
  // call stop. A failed send is traced where it fails.
  sendPanelStatus(true, false, false);
  return ASE_OK;
}

ASIOError AsioQuorvex::stop() {
  traceMessage("asio stop.\n");
  std::optional<StreamEnding> ending;
  {
    StreamControlScope control;
    if (!mayEndStream(this)) {
      // Another object's stream runs, and the device has one: this object has nothing to end.
      deviceHandle.close();
      return ASE_OK;
    }
    ending.emplace(*this, false);
  }
  ending->awaitAudioThread();

  StreamControlScope control;
  // A start since the first turn runs the stream now; it replaced the events itself.
  if (!ending->stillOurs()) return ASE_OK;
  TakenEvents taken(*this);
  UniqueDevice device = reopenDeviceForThisCall(deviceHandle);
  if (device) {
    // Withdraw the events first, so the kernel driver signals nothing we are about to close.
    requestClearEvents(device.get());
    if (!requestStop(device.get())) {
      traceMessage("failed to stop: 0x%x\n", static_cast<unsigned>(GetLastError()));
    }
    device.reset();
  } else {
    traceMessage("Quorvex Handle is NULL\n");
  }

  closeEvents(*this, taken);
  releaseStream(this);
  releaseEndedAudioThreadHandles();
  return ASE_OK;
}
