// The pipe thread: serves \\.\pipe\QuorvexPannelToASIO, reads nothing, and answers a panel's
// connection with a reset request to the host.
#include <windows.h>

#include <memory>

#include "common/asio.h"
#include "common/trace.h"
#include "panel/pipe_server.h"
#include "panel/pipe_thread.h"

const char kDriverPipeName[] = "\\\\.\\pipe\\QuorvexPannelToASIO";

namespace {

constexpr DWORD kPassWaitMs = 500;
constexpr DWORD kPipeBufferBytes = 1024;
constexpr DWORD kPipeDefaultTimeoutMs = 1000;

int lastError() { return static_cast<int>(GetLastError()); }

// The overlapped connect request on the thread's pipe instance. One still pending when the thread
// leaves is cancelled, and its completion awaited, before the OVERLAPPED it writes to goes away.
class ConnectRequest {
 public:
  enum class Issued { connectedAtOnce, alreadyConnected, pending, failed };

  ConnectRequest(HANDLE pipe, HANDLE event) : pipe_(pipe) { overlapped_.hEvent = event; }
  ConnectRequest(const ConnectRequest&) = delete;
  ConnectRequest& operator=(const ConnectRequest&) = delete;
  ~ConnectRequest() {
    if (!pending_) return;
    CancelIo(pipe_);
    DWORD unused = 0;
    GetOverlappedResult(pipe_, &overlapped_, &unused, TRUE);
  }

  bool pending() const { return pending_; }

  Issued issue() {
    if (ConnectNamedPipe(pipe_, &overlapped_)) return Issued::connectedAtOnce;
    switch (GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return Issued::alreadyConnected;
      case ERROR_IO_PENDING:
        pending_ = true;
        return Issued::pending;
      default:
        return Issued::failed;
    }
  }

  // After the event was signalled: true when a panel connected, false (with GetLastError) when
  // the request ended in failure.
  bool completedWithConnection() {
    pending_ = false;
    DWORD unused = 0;
    return GetOverlappedResult(pipe_, &overlapped_, &unused, FALSE);
  }

 private:
  HANDLE pipe_;
  OVERLAPPED overlapped_ = {};
  bool pending_ = false;
};

// To the host of the object the process's panel service names now, through the gate of its
// callbacks: a disposeBuffers either sees this call coming or leaves nothing to call. The host
// may release the driver inside the call; the reference taken here keeps what the thread
// touches afterwards.
void requestHostReset() {
  PipeServer& server = PipeServer::instance();
  HostCallbacks* callbacks = server.beginHostCall();
  if (!callbacks) return;
  {
    HostCallbacks::Call call(*callbacks);
    call.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  }
  server.endHostCall(callbacks);
}

// Serves connections until the thread is stopped, or a connect request or a wait fails.
void serveConnections(const PipeThreadStart& start, HANDLE pipe, HANDLE connectEvent) {
  ConnectRequest connect(pipe, connectEvent);
  // The stop event comes first, so it wins when both are set: a stop is never taken for a
  // connection.
  const HANDLE wakeUps[2] = {start.stop.get(), connectEvent};
  for (;;) {
    switch (WaitForSingleObject(start.stop.get(), 0)) {
      case WAIT_OBJECT_0:
        return;
      case WAIT_TIMEOUT:
        break;
      default:
        traceMessage("Wait failed: %d\n", lastError());
        return;
    }

    if (!connect.pending()) {
      switch (connect.issue()) {
        case ConnectRequest::Issued::connectedAtOnce:
          traceMessage("Client connected immediately.\n");
          continue;
        case ConnectRequest::Issued::alreadyConnected:
          // The panel keeps its end open. Pause before asking again, waking at once for a stop;
          // the next request notices when the panel has closed its end.
          traceMessage("Client already connected.\n");
          switch (WaitForSingleObject(start.stop.get(), kPassWaitMs)) {
            case WAIT_OBJECT_0:
            case WAIT_TIMEOUT:
              continue;
            default:
              traceMessage("Wait failed: %d\n", lastError());
              return;
          }
        case ConnectRequest::Issued::pending:
          break;
        case ConnectRequest::Issued::failed:
          traceMessage("Failed to connect to the pipe: %d\n", lastError());
          return;
      }
    }

    switch (WaitForMultipleObjects(2, wakeUps, FALSE, kPassWaitMs)) {
      case WAIT_OBJECT_0:  // stopped: the loop's head ends it
      case WAIT_TIMEOUT:   // the request stays pending and is waited on again
        continue;
      case WAIT_OBJECT_0 + 1:
        if (!connect.completedWithConnection()) {
          traceMessage("Failed to connect to the pipe: %d\n", lastError());
          return;
        }
        traceMessage("Client connected.\n");
        requestHostReset();
        continue;
      default:
        traceMessage("Wait failed: %d\n", lastError());
        return;
    }
  }
}

// The thread's work, from its start to its way out; the exit code.
DWORD servePipe(const PipeThreadStart& start) {
  // A stopped predecessor still inside the host's asioMessage ends before this thread serves, or
  // the bound passes: a host that keeps the request longer (a dialog on the pipe thread) must
  // still hear the next panel, and the stopped thread calls nothing more once it returns. A stop
  // ends the wait too: the one who stops this thread may be that predecessor itself (a host that
  // restarts and releases the driver inside the reset request), and then waits for this one.
  if (start.predecessor) {
    const HANDLE ends[2] = {start.stop.get(), start.predecessor.get()};
    switch (WaitForMultipleObjects(2, ends, FALSE, PipeServer::kPredecessorWaitMs)) {
      case WAIT_OBJECT_0 + 1:
        break;
      case WAIT_TIMEOUT:
        traceMessage(
            "pipeReadThread: a stopped pipe thread is still inside the host after %u ms; "
            "serving beside it.\n",
            static_cast<unsigned>(PipeServer::kPredecessorWaitMs));
        break;
      case WAIT_OBJECT_0:
        traceMessage("pipeReadThead exit.\n");
        return 0;
      default:
        traceMessage("Wait failed: %d\n", lastError());
        traceMessage("pipeReadThead exit.\n");
        return 0;
    }
  }

  UniqueEvent connectEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!connectEvent) {
    traceMessage("Failed to create event: %d\n", lastError());
    return 0;
  }
  traceMessage("pipeReadThread start.\n");

  // Only a panel on this machine may connect: a remote client must not make the host reset.
  UniquePipe pipe(
      CreateNamedPipeA(kDriverPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes,
                       kPipeDefaultTimeoutMs, nullptr));
  if (!pipe) {
    traceMessage("Failed to create the pipe: %d\n", lastError());
    return static_cast<DWORD>(ASE_InvalidParameter);
  }
  traceMessage("Pipe Created, Waiting for client connection...\n");

  serveConnections(start, pipe.get(), connectEvent.get());

  DisconnectNamedPipe(pipe.get());
  pipe.reset();
  connectEvent.reset();
  // The recorded handle is left to the thread's stopper (the next restart, or the last
  // object's destruction), which waits for this thread's end before it closes it.
  traceMessage("pipeReadThead exit.\n");
  return 0;
}

}  // namespace

DWORD WINAPI pipeReadThread(void* parameter) {
  std::unique_ptr<PipeThreadStart> start(static_cast<PipeThreadStart*>(parameter));
  HMODULE module = start->module.release();
  const DWORD exitCode = servePipe(*start);
  start.reset();
  // A host that released its last driver object inside the reset request may unload the DLL
  // while this thread is still on its way out: the thread's own reference keeps the code until
  // the thread has left it.
  if (module) FreeLibraryAndExitThread(module, exitCode);
  return exitCode;
}
