// The IASIO operations as the random host calls them, and the results each may give. A result
// outside its operation's set is a fault whatever the state of the driver or the device.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

enum class Operation {
  queryInterface,
  addRefRelease,
  init,
  getDriverName,
  getDriverVersion,
  getErrorMessage,
  start,
  stop,
  getChannels,
  getLatencies,
  getBufferSize,
  canSampleRate,
  getSampleRate,
  setSampleRate,
  getClockSources,
  setClockSource,
  getSamplePosition,
  getChannelInfo,
  createBuffers,
  disposeBuffers,
  controlPanel,
  future,
  outputReady,
  idle,   // no call: the host waits a moment
  probe,  // a second driver object: created, init, queries, released
  count,
};

constexpr int kOperationCount = static_cast<int>(Operation::count);

const char* operationName(Operation operation);

// Every result the operation may give, in any state (init answers ASIOTrue or ASIOFalse,
// getDriverVersion its version; getDriverName and getErrorMessage give none and are checked by
// what they write).
const std::vector<long>& allowedResults(Operation operation);

bool isAllowedResult(Operation operation, long result);

// "ASE_OK", "ASE_HWMalfunction", ... or the number.
std::string resultName(long result);
