// The simulated-device build's settings: what the simulated kernel driver presents when the
// simulated-device DLL loads, read from the environment variable QUORVEX_SIM as a list
// "key=value;key=value". Parsing is a pure function; only the simulated-device DLL reads the
// variable (sim/dll/), and the tests, which link the simulated kernel driver directly, never do.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulated_kernel_driver.h"

namespace sim {

struct SimConfiguration {
  uint32_t interfaces = 1;  // device interfaces present: 0, 1 or 2
  uint32_t inputs = 12;
  uint32_t outputs = 14;
  uint32_t pid = 2;  // the device model
  uint32_t rate = 48000;
  uint32_t bufferFrames = 256;      // the preferred buffer size
  std::vector<DWORD> failingCodes;  // control codes that the kernel driver refuses

  // Settings of the hardware clock.
  uint32_t stopAfterHalves = 0;    // signal a hardware stop after that many halves; 0: never
  bool stall = false;              // started, but never signals
  bool loopback = true;            // each output half comes back on the same input channel
  uint32_t burstEveryHalves = 0;   // every that many halves, a burst; 0: never
  uint32_t burstHalves = 3;        // the halves of a burst
  uint32_t stallAfterHalves = 0;   // no half after that many; 0: never
  uint32_t vanishAfterHalves = 0;  // the device is gone after that many halves; 0: never
  uint32_t returnAfterMs = 0;      // a stalled or vanished device is back after that long; 0: never
};

struct ParsedSimConfiguration {
  SimConfiguration configuration;
  // One line per malformed entry, each naming the value it kept; empty when all was well.
  std::vector<std::string> problems;
};

// Parses QUORVEX_SIM's text (null: not set). A malformed entry keeps its default and adds a
// line to problems; the entries around it still apply.
ParsedSimConfiguration parseSimConfiguration(const char* text);

// The control code named NAME ("START", "GET_PID", ... with or without the IOCTL_ASIO_ prefix,
// in any case); 0 when no code has that name.
DWORD controlCodeNamed(const std::string& name);

// The error with which a control code named in "fail" is refused: the device is not
// functioning.
constexpr DWORD kInjectedControlError = ERROR_GEN_FAILURE;

// Sets the simulated kernel driver up as the configuration says.
void applySimConfiguration(const SimConfiguration& configuration, SimulatedKernelDriver& kernel);

// The path of the second device interface that "interfaces=2" presents.
std::string secondInterfacePath();

}  // namespace sim
