/*
 * Sends the panel one fixed-size record over a pipe connection opened for that record alone.
 * Opening, writing and closing can each fail, and the outcome separates a pipe that could not be
 * opened from a send that broke off later.
 */
#include "panel/panel_status.h"

#include <windows.h>

#include "common/handles.h"
#include "common/trace.h"

const char kPanelPipeName[] = "\\\\.\\pipe\\QuorvexASIOToPannel";

PanelSendOutcome sendPanelStatus(long bufferFrames,
                                 bool driverActive,
                                 bool showPanel,
                                 bool traceConnected) {
  // Identification level only: whoever serves this pipe name cannot impersonate the host's user.
  UniquePipe pipe(CreateFileA(kPanelPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                              nullptr));
  // Every open failure gives this answer, denied access included, and its error code is not traced
  // here.
  if (!pipe) return PanelSendOutcome::pipeAbsent;

  if (traceConnected) traceMessage("Connected to the pipe.\n");

  PanelStatusMessage message;
  message.bufferSize = static_cast<int32_t>(bufferFrames);
  message.fixedSize = 1024;
  message.fixedRate = 44100;
  message.driverActive = driverActive ? 1 : 0;
  message.showPanel = showPanel ? 1 : 0;

  DWORD written = 0;
  if (!WriteFile(pipe.get(), &message, sizeof(message), &written, nullptr)) {
    traceMessage("Failed to write to the pipe: %d\n", static_cast<int>(GetLastError()));
    return PanelSendOutcome::failed;
  }
  // Closed explicitly rather than left to the destructor, so that a failed close reaches the
  // caller.
  if (!pipe.reset()) {
    traceMessage("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
    return PanelSendOutcome::failed;
  }
  return PanelSendOutcome::sent;
}
