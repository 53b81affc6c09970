// onHardwareStop: the kernel driver reported (event 2) that the hardware stopped.
#include "streaming/hardware_stop.h"

#include "common/trace.h"
#include "driver/asio_quorvex.h"

ASIOError onHardwareStop(AsioQuorvex& driver) {
  traceMessage("Hardware stop.\n");
  driver.isRunning = false;
  // The callbacks are taken out before the buffers go, which lets go of them, and before the
  // host hears of the stop: a host that answers by creating buffers again (on any thread, even
  // inside this call) keeps its new callbacks, and a host that releases the driver inside the
  // call leaves nothing here to touch afterwards.
  ASIOCallbacks* callbacks = driver.hostCallbacks.exchange(nullptr);
  driver.disposeBuffers();
  driver.stop();
  if (callbacks && callbacks->asioMessage) {
    callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  }
  return ASE_OK;
}
