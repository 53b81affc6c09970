#include "panel/panel_link.h"

#include <cstdio>
#include <memory>
#include <new>

#include "common/module_reference.h"
#include "common/trace.h"
#include "panel/pipe_thread.h"

SrwLock PanelLink::pipeThreadLock;
std::atomic<const PanelLink*> PanelLink::panelDriverInstance{nullptr};

namespace {

// A stopped thread outside the host ends within a millisecond; the caller (often the host's
// window thread) does not wait longer than this for it.
constexpr DWORD kStopWaitMs = 200;
// The destructor's bound is the stop's of the audio thread: a host that releases the object
// expects the driver's threads gone, and a busy machine may take longer to end one.
constexpr DWORD kShutDownWaitMs = 1000;

// A pipe thread serving the link's callbacks, with its stop event and a handle of its own to its
// predecessor. Returns ERROR_SUCCESS or the reason for the failure.
DWORD createPipeThread(HostCallbacks& callbacks,
                       HANDLE predecessor,
                       UniqueThread& thread,
                       UniqueEvent& stop,
                       DWORD* threadId) {
  std::unique_ptr<PipeThreadStart> start(new (std::nothrow) PipeThreadStart);
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  callbacks.addRef();
  start->callbacks = &callbacks;
  start->module = ModuleReference::toOwnModule();
  stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return GetLastError();
  start->stop.reset(duplicateHandle(stop.get()));
  if (!start->stop) return GetLastError();
  if (predecessor) {
    start->predecessor.reset(duplicateHandle(predecessor));
    if (!start->predecessor) return GetLastError();
  }
  thread.reset(CreateThread(nullptr, 0, pipeReadThread, start.get(), 0, threadId));
  if (!thread) return GetLastError();
  start.release();  // the thread owns it now
  return ERROR_SUCCESS;
}

}  // namespace

PanelLink::~PanelLink() { shutDown(); }

bool PanelLink::waitForStoppedThread(HANDLE thread, DWORD boundMs) const {
  const DWORD threadId = GetThreadId(thread);
  // A host that restarts the driver from inside the reset request runs this on the pipe thread,
  // which cannot see its own end; one inside the host ends when the host lets it.
  if (threadId == GetCurrentThreadId() || callbacks_.inHost(threadId)) return false;
  switch (WaitForSingleObject(thread, boundMs)) {
    case WAIT_TIMEOUT:
      return false;
    case WAIT_OBJECT_0:
    default:
      // A failed wait counts as ended: no wait on this handle can succeed.
      return true;
  }
}

void PanelLink::keepStoppedThread(UniqueThread thread) {
  // A kept thread that still runs is the one inside the host: a later one was started after it
  // and has waited for it since, so only the kept one is waited for.
  HANDLE kept = stoppingPipeThread.get();
  if (kept && !hasEnded(kept)) return;
  stoppingPipeThread.reset(thread.release());
}

void PanelLink::pipeReadTheadClose() {
  UniqueThread thread;
  UniqueEvent stop;
  {
    SrwLockGuard guard(pipeThreadLock);
    traceMessage("pipeReadTheadClose call!\n");
    thread = pipeReadThreadHandle.take();
    stop = pipeReadThreadStop.take();
  }
  if (thread) {
    // Setting the stop event wakes the thread's wait at once; the thread then cancels its own
    // pending connect request and ends.
    traceMessage("Cancel IO call!\n");
    if (stop) SetEvent(stop.get());
    traceMessage("WaitForSingleObject call!\n");
    const bool ended = waitForStoppedThread(thread.get(), kStopWaitMs);
    traceMessage("CloseHandle call!\n");
    if (!ended) {
      SrwLockGuard guard(pipeThreadLock);
      keepStoppedThread(std::move(thread));
    }
  }
  traceMessage("pipeReadTheadClose call!\n");
}

void PanelLink::startPipeReadThread() {
  SrwLockGuard guard(pipeThreadLock);
  panelDriverInstance = this;
  traceMessage("ASIO waiting Pannel \n");
  if (pipeReadThreadHandle.holds()) {
    // Another host thread restarted the link meanwhile: its thread is stopped and left to the
    // new one to wait for.
    traceMessage("pipeReadThreadHandle is not NULL!\n");
    if (UniqueEvent stop = pipeReadThreadStop.take()) SetEvent(stop.get());
    keepStoppedThread(pipeReadThreadHandle.take());
  }
  if (HANDLE kept = stoppingPipeThread.get(); kept && hasEnded(kept)) stoppingPipeThread.close();

  UniqueThread thread;
  UniqueEvent stop;
  DWORD threadId = 0;
  const DWORD error =
      createPipeThread(callbacks_, stoppingPipeThread.get(), thread, stop, &threadId);
  const bool created = error == ERROR_SUCCESS;
  if (created) {
    // The event goes in first: whoever takes the recorded thread finds it.
    pipeReadThreadStop.reset(stop.release());
    pipeReadThreadHandle.reset(thread.release());
  }
  traceMessage("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
  if (created) {
    consoleMessage("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
  } else {
    consoleMessage("Failed to create thread. Error: %d\n", static_cast<int>(error));
  }
}

void PanelLink::restart() {
  pipeReadTheadClose();
  startPipeReadThread();
}

void PanelLink::shutDown() {
  UniqueThread threads[2];
  {
    SrwLockGuard guard(pipeThreadLock);
    if (UniqueEvent stop = pipeReadThreadStop.take()) SetEvent(stop.get());
    threads[0] = pipeReadThreadHandle.take();
    threads[1] = stoppingPipeThread.take();
  }
  // A thread that ends on its own touches nothing of the link: it is waited for only so that
  // it is gone when the host looks, and never while it is inside the host.
  for (UniqueThread& thread : threads) {
    if (thread) waitForStoppedThread(thread.get(), kShutDownWaitMs);
  }
  const PanelLink* self = this;
  panelDriverInstance.compare_exchange_strong(self, nullptr);
}

DWORD PanelLink::recordedThreadId() const {
  SrwLockGuard guard(pipeThreadLock);
  HANDLE thread = pipeReadThreadHandle.get();
  return thread ? GetThreadId(thread) : 0;
}
