// The status record the driver sends to the control-panel application, and its one send.
//
// Threads: sendPanelStatus runs on the calling host thread (start, controlPanel, the last
// Release). Waits: the open waits for nothing (a busy pipe counts as absent); the write waits
// at most kPanelStatusWriteBoundMs for the panel to take the record, so a panel that accepted
// the connection but does not read (hung, or its window thread busy) holds no sender longer.
#pragma once

#include <windows.h>

#include <cstdint>

// Five little-endian 32-bit words written to \\.\pipe\QuorvexASIOToPannel.
struct PanelStatusMessage {
  int32_t bufferSize;  // frames of the stream the device runs, or of the latest createBuffers
  int32_t fixedSize;   // always 1024
  int32_t fixedRate;   // always 44100
  int32_t driverActive;
  int32_t showPanel;
};
static_assert(sizeof(PanelStatusMessage) == 20);

enum class PanelSendOutcome {
  pipeAbsent,  // the panel is not running, or its pipe has no free instance
  sent,
  failed,  // the write or the close failed, or the panel did not read in time (traced)
};

extern const char kPanelPipeName[];

// How long a send waits for the panel to take the record before it drops it.
constexpr DWORD kPanelStatusWriteBoundMs = 200;

// Opens the panel's pipe, writes one record and closes it. traceConnected writes
// "Connected to the pipe.\n" once the pipe is open (controlPanel and the destructor do).
PanelSendOutcome sendPanelStatus(long bufferFrames,
                                 bool driverActive,
                                 bool showPanel,
                                 bool traceConnected);
