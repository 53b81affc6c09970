// controlPanel: asks the panel application to show itself.
#include "common/trace.h"
#include "driver/asio_quorvex.h"
#include "panel/panel_status.h"
#include "panel/pipe_server.h"

ASIOError AsioQuorvex::controlPanel() {
  traceMessage("controlPanel.\n");
  // A send that does not succeed returns before the restart below, so a pipe thread already
  // running is left alone.
  switch (sendPanelStatus(true, true, true)) {
    case PanelSendOutcome::pipeAbsent:
      traceMessage("Failed to connect to the pipe.\n");
      return ASE_InvalidParameter;
    case PanelSendOutcome::failed:
      return ASE_InvalidParameter;
    case PanelSendOutcome::sent:
      break;
  }
  // Reached only once the record is written and the pipe closed.
  pipeReadTheadClose(this);
  startPipeReadThread(this);
  return ASE_OK;
}
