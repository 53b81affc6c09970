// The status record the driver sends to the control-panel application.
#pragma once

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
  failed,  // the write or the close failed (traced)
};

extern const char kPanelPipeName[];

// Opens the panel's pipe, writes one record and closes it. traceConnected writes
// "Connected to the pipe.\n" once the pipe is open (controlPanel and the destructor do).
PanelSendOutcome sendPanelStatus(long bufferFrames,
                                 bool driverActive,
                                 bool showPanel,
                                 bool traceConnected);
