// The misbehaving world around the driver during a soak run, on a thread of its own: the
// simulated kernel driver refuses control codes and answers odd values, its device interface
// vanishes and comes back (or a second one appears, or opening it fails), its shared-memory
// areas are reported missing, its hardware clock stalls, stops the hardware or loops the output
// back, and a control panel comes and goes on both pipes (its status pipe present or not, a
// status write dropped, a connection to the driver's pipe that asks for a reset).
//
// Each fault lasts a random while and is then undone; at most a few are in force at once, and
// never two on the same thing. stopAndRestore undoes all of them, so the final release of the
// driver object meets a healthy device.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/hardware_clock.h"
#include "sim/simulated_kernel_driver.h"
#include "support/panel_peers.h"
#include "soak/seeded_random.h"
#include "soak/stream_monitor.h"

enum class FaultKind {
  failedCode,        // a control code refused with an error
  oddReply,          // a control code answered with a boundary value
  vanishedDevice,    // no device interface present
  secondInterface,   // a second interface appears before the first
  failedOpen,        // CreateFileA of the device path fails
  failedList,        // the configuration manager's list queries fail
  missingArea,       // a shared-memory area reported at 0 or with a zero low half
  stalledClock,      // the hardware accepts START and signals no half
  hardwareStop,      // the hardware stops now (event 2)
  stopAfterHalves,   // the hardware stops after a few halves of each START
  loopback,          // the output comes back on the input
  panelComesOrGoes,  // the panel application starts or quits (its status pipe there or not)
  droppedStatus,     // the panel drops the driver's connection to its status pipe
  panelConnection,   // a panel connects to the driver's pipe, which asks the host for a reset
  count,
};

constexpr int kFaultKindCount = static_cast<int>(FaultKind::count);
const char* faultKindName(FaultKind kind);

struct FaultFigures {
  uint64_t injected[kFaultKindCount] = {};
  uint64_t total() const;
};

class FaultInjector {
 public:
  FaultInjector(uint32_t seed, StreamMonitor& monitor);
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  void start();
  // Ends the thread and undoes every fault still in force.
  void stopAndRestore();

  FaultFigures figures() const { return figures_; }

 private:
  struct ActiveFault {
    FaultKind kind;
    DWORD code;  // the control code, or the area (1 input, 0 output) of a missing area
    DWORD target;
    ULONGLONG until;
    sim::ControlReply saved;
  };

  static DWORD WINAPI loop(void* injector);
  void injectOne();
  void undo(const ActiveFault& fault);
  static DWORD targetOf(FaultKind kind, DWORD code);
  bool busy(DWORD target) const;

  SeededRandom random_;
  StreamMonitor& monitor_;
  sim::SimulatedKernelDriver& kernel_;
  sim::HardwareClock& clock_;
  std::unique_ptr<PanelServer> panelApplication_;
  std::unique_ptr<PanelClient> panelConnection_;
  std::vector<ActiveFault> active_;
  FaultFigures figures_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};
