// Linked into the simulated-device DLL only: when the DLL loads, the simulated kernel driver is
// set up from the host process's QUORVEX_SIM. The shipped DLL has no such code, and the tests,
// which link the simulated kernel driver themselves, configure it directly.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "sim/sim_configuration.h"

namespace {

// The variable's text, or an empty vector when it is not set.
std::vector<char> readEnvironmentVariable(const char* name) {
  DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return {};
  std::vector<char> text(size);
  DWORD copied = GetEnvironmentVariableA(name, text.data(), size);
  if (copied == 0 || copied >= size) return {};
  return text;
}

// Runs while the loader initialises the DLL, before any host call: it touches only the
// environment, standard error and the simulated kernel driver's own state.
struct EnvironmentConfiguration {
  EnvironmentConfiguration() {
    std::vector<char> text = readEnvironmentVariable("QUORVEX_SIM");
    sim::ParsedSimConfiguration parsed =
        sim::parseSimConfiguration(text.empty() ? nullptr : text.data());
    for (const std::string& problem : parsed.problems) fprintf(stderr, "%s\n", problem.c_str());
    fflush(stderr);
    sim::applySimConfiguration(parsed.configuration, sim::SimulatedKernelDriver::instance());
  }
};

const EnvironmentConfiguration environmentConfiguration;

}  // namespace
