// start and stop: the kernel driver's streaming state, the notification events and the audio
// thread.
#include "common/trace.h"
#include "device/device_requests.h"
#include "driver/asio_quorvex.h"
#include "streaming/audio_thread.h"

ASIOError AsioQuorvex::start() { return ASE_NotPresent; }

ASIOError AsioQuorvex::stop() {
  traceMessage("asio stop.\n");
  isRunning = false;
  timerOff();

  if (reopenDevice()) {
    // Withdraw the events first, so the kernel driver signals nothing we are about to close.
    requestClearEvents(deviceHandle.get());
    if (!requestStop(deviceHandle.get())) {
      traceMessage("failed to stop: 0x%x\n", static_cast<unsigned>(GetLastError()));
    }
    deviceHandle.close();
  } else {
    traceMessage("Quorvex Handle is NULL\n");
  }

  for (int i = 0; i < 3; ++i) {
    notifyEvents[i] = nullptr;
    createdEvents[i].close();
  }
  return ASE_OK;
}
