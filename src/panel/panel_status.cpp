#include "panel/panel_status.h"

#include "common/handles.h"
#include "common/trace.h"

const char kPanelPipeName[] = "\\\\.\\pipe\\QuorvexASIOToPannel";

namespace {

enum class WriteResult { written, notRead, failed };

// One overlapped write of the record, awaited up to the bound. A write still pending then is
// cancelled, and its end awaited (at once: the cancel completes it), before its OVERLAPPED goes.
// GetLastError holds the reason of a failure.
WriteResult writeRecord(HANDLE pipe, const PanelStatusMessage& message) {
  UniqueEvent done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!done) return WriteResult::failed;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = done.get();
  DWORD written = 0;
  if (!WriteFile(pipe, &message, sizeof(message), nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return WriteResult::failed;
    const DWORD waited = WaitForSingleObject(done.get(), kPanelStatusWriteBoundMs);
    if (waited != WAIT_OBJECT_0) {
      const DWORD waitError = GetLastError();
      CancelIoEx(pipe, &overlapped);
      // Done just before the cancel counts as done.
      if (GetOverlappedResult(pipe, &overlapped, &written, TRUE)) return WriteResult::written;
      if (waited == WAIT_TIMEOUT) return WriteResult::notRead;
      SetLastError(waitError);
      return WriteResult::failed;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &written, FALSE) ? WriteResult::written
                                                                 : WriteResult::failed;
}

}  // namespace

PanelSendOutcome sendPanelStatus(long bufferFrames,
                                 bool driverActive,
                                 bool showPanel,
                                 bool traceConnected) {
  // Identification level only: whoever serves this pipe name cannot impersonate the host's user.
  // Overlapped, so that the write can be given up.
  UniquePipe pipe(
      CreateFileA(kPanelPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) return PanelSendOutcome::pipeAbsent;

  if (traceConnected) traceMessage("Connected to the pipe.\n");

  PanelStatusMessage message;
  message.bufferSize = static_cast<int32_t>(bufferFrames);
  message.fixedSize = 1024;
  message.fixedRate = 44100;
  message.driverActive = driverActive ? 1 : 0;
  message.showPanel = showPanel ? 1 : 0;

  switch (writeRecord(pipe.get(), message)) {
    case WriteResult::written:
      break;
    case WriteResult::notRead:
      traceMessage("Panel status dropped: the panel did not read it in %u ms.\n",
                   static_cast<unsigned>(kPanelStatusWriteBoundMs));
      return PanelSendOutcome::failed;
    case WriteResult::failed:
      traceMessage("Failed to write to the pipe: %d\n", static_cast<int>(GetLastError()));
      return PanelSendOutcome::failed;
  }
  if (!pipe.reset()) {
    traceMessage("Failed to close the pipe: %d\n", static_cast<int>(GetLastError()));
    return PanelSendOutcome::failed;
  }
  return PanelSendOutcome::sent;
}
