/*
 * Forwards the benchmark's hardware controls to the process-wide simulated kernel driver and its
 * clock.
 */
#include "bench/hardware.h"

#include "device/control_codes.h"
#include "sim/simulated_kernel_driver.h"

namespace bench {

void setupHardware(uint32_t sampleRate, int inputs, int outputs) {
  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  // Reset comes first, so that the rate and channel counts set below replace the defaults.
  kernel.reset();
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, sampleRate);
  kernel.setChannels(static_cast<uint32_t>(inputs), static_cast<uint32_t>(outputs));
}

bool setHardwareTap(const HANDLE* events) { return sim::HardwareClock::instance().setTap(events); }

void setHardwareSilent(bool silent) { sim::HardwareClock::instance().setStall(silent); }

int64_t signalHardwareStop() {
  sim::HardwareClock& clock = sim::HardwareClock::instance();
  // The stamp is read only after a signal was really sent; otherwise an older stop could pass for
  // this one.
  return clock.signalEvent(2) ? clock.latestSignal(2).qpc : 0;
}

void forgetExchanges() { sim::SimulatedKernelDriver::instance().clearExchanges(); }

}  // namespace bench
