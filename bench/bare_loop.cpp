/*
 * Turns hardware events into host callbacks on a thread of its own. Both start functions create
 * the events and the thread first and then hand the events to the signalling side, the device or
 * the tap. run() waits on them and calls the host until a stop signal, a failed wait or stop()
 * ends it. stop() also clears up after a start that failed halfway.
 */
#include "bench/bare_loop.h"

#include <avrt.h>
#include <mmsystem.h>

#include "bench/hardware.h"
#include "bench/host.h"
#include "device/device_requests.h"
#include "device/kernel_seam.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/sample_clock.h"

namespace bench {

// The fields are set before CreateThread because the new thread reads them at once. On failure the
// events already made are left for stop() to close.
bool BareLoop::createEventsAndThread(const ASIOCallbacks* callbacks,
                                     bool timeInfo,
                                     bool stampsTime) {
  callbacks_ = callbacks;
  timeInfo_ = timeInfo;
  stampsTime_ = stampsTime;
  stopping_ = false;
  for (UniqueEvent& event : events_) {
    event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!event) return false;
  }
  thread_.reset(CreateThread(nullptr, 0, threadMain, this, 0, nullptr));
  return thread_.valid();
}

// Events are registered before the start request, so the first signal has somewhere to go; a
// refused registration skips the start.
bool BareLoop::startOnDevice(const ASIOCallbacks* callbacks, bool timeInfo, bool stampsTime) {
  onTap_ = false;
  device_ = kernel::createFile(sim::SimulatedKernelDriver::defaultPath().c_str(),
                               GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device_ == INVALID_HANDLE_VALUE) return false;
  if (!createEventsAndThread(callbacks, timeInfo, stampsTime)) return false;
  const HANDLE handles[3] = {events_[0].get(), events_[1].get(), events_[2].get()};
  return requestRegisterEvents(device_, handles) && requestStart(device_);
}

bool BareLoop::startOnTap(const ASIOCallbacks* callbacks, bool timeInfo) {
  onTap_ = true;
  if (!createEventsAndThread(callbacks, timeInfo, false)) return false;
  const HANDLE handles[3] = {events_[0].get(), events_[1].get(), events_[2].get()};
  return setHardwareTap(handles);
}

void BareLoop::stop() {
  if (onTap_) setHardwareTap(nullptr);
  // Set before the wake-up below: run() tests this flag ahead of the wait result, so event 2 ends
  // the loop without a reset request to the host.
  stopping_ = true;
  if (thread_) {
    SetEvent(events_[2].get());
    WaitForSingleObject(thread_.get(), 2000);
    thread_.reset();
  }
  if (onTap_) setTapListenerThread(0);
  // The device gives up the events before their handles are closed at the end. A second stop()
  // finds no device and skips this block.
  if (device_ != INVALID_HANDLE_VALUE) {
    requestClearEvents(device_);
    requestStop(device_);
    kernel::closeDevice(device_);
    device_ = INVALID_HANDLE_VALUE;
  }
  for (UniqueEvent& event : events_) event.reset();
}

DWORD WINAPI BareLoop::threadMain(void* self) {
  static_cast<BareLoop*>(self)->run();
  return 0;
}

void BareLoop::run() {
  // Announced before the first wait, so that this thread's wait returns and callbacks are booked
  // to the tap's log.
  if (onTap_) setTapListenerThread(GetCurrentThreadId());
  // The audio thread's own settings, so both loops compete for the processor alike.
  SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  DWORD processors = info.dwNumberOfProcessors;
  // The mask may name only processors that exist, or the call fails: 2 processors give (1 << 2) -
  // 1 = 3, while 4 or more give 0xF, the first four.
  SetThreadAffinityMask(GetCurrentThread(), processors < 4 ? (1u << processors) - 1 : 0xF);
  DWORD taskIndex = 0;
  HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);

  const HANDLE handles[3] = {events_[0].get(), events_[1].get(), events_[2].get()};
  for (;;) {
    DWORD result = WaitForMultipleObjects(3, handles, FALSE, 500);
    if (stopping_.load()) break;
    // A silent device is no error: the loop waits again, for up to 500 ms at a time.
    if (result == WAIT_TIMEOUT) continue;
    if (result == WAIT_OBJECT_0 + 2) {
      // The least a driver does when the hardware stops: tell the host.
      callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
      break;
    }
    if (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1) break;  // a failed wait
    // Events 0 and 1 map directly to buffer halves 0 and 1.
    long half = static_cast<long>(result - WAIT_OBJECT_0);
    if (stampsTime_) time_.timeInfo.systemTime = timeStampOfMilliseconds(timeGetTime());
    if (timeInfo_) {
      callbacks_->bufferSwitchTimeInfo(&time_, half, ASIOTrue);
    } else {
      callbacks_->bufferSwitch(half, ASIOTrue);
    }
  }
  if (task) AvRevertMmThreadCharacteristics(task);
}

}  // namespace bench
