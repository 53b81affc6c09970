#include "panel/pipe_server.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/module_reference.h"
#include "common/trace.h"
#include "panel/panel_link.h"
#include "panel/pipe_thread.h"

SrwLock PipeServer::pipeThreadLock;

namespace {

// How often a wait for a stopped thread looks again whether it has entered the host meanwhile
// (a connection that completed just before the stop).
constexpr DWORD kStopWaitSliceMs = 5;

// A pipe thread with its stop event and a handle of its own to its predecessor. Returns
// ERROR_SUCCESS or the reason for the failure.
DWORD createPipeThread(HANDLE predecessor,
                       UniqueThread& thread,
                       UniqueEvent& stop,
                       DWORD* threadId) {
  std::unique_ptr<PipeThreadStart> start(new (std::nothrow) PipeThreadStart);
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  // Taken before the thread exists, so that its code stays mapped from its first instruction.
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

PipeServer& PipeServer::instance() {
  static PipeServer server;
  return server;
}

void PipeServer::unlink(PanelLink& link) {
  (link.newer_ ? link.newer_->older_ : newestLink) = link.older_;
  (link.older_ ? link.older_->newer_ : oldestLink) = link.newer_;
  link.newer_ = nullptr;
  link.older_ = nullptr;
}

void PipeServer::pushNewest(PanelLink& link) {
  link.older_ = newestLink;
  link.newer_ = nullptr;
  (newestLink ? newestLink->newer_ : oldestLink) = &link;
  newestLink = &link;
}

void PipeServer::join(PanelLink& link) {
  SrwLockGuard guard(pipeThreadLock);
  // Behind every link that asked: one that never did is served only when no other is left.
  link.newer_ = oldestLink;
  link.older_ = nullptr;
  (oldestLink ? oldestLink->older_ : newestLink) = &link;
  oldestLink = &link;
}

void PipeServer::leave(PanelLink& link) {
  UniqueThread threads[2];
  {
    SrwLockGuard guard(pipeThreadLock);
    unlink(link);
    // The same thread serves the successor: a connection waiting now is answered to its host.
    if (panelDriverInstance == &link) panelDriverInstance = newestLink;
    if (newestLink) return;
    if (pipeReadThreadStop) SetEvent(pipeReadThreadStop.get());
    pipeReadThreadStop.reset();
    threads[0] = std::move(pipeReadThreadHandle);
    threads[1] = std::move(stoppingPipeThread);
  }
  // A thread that ends on its own touches nothing of the link: it is waited for only so that
  // it is gone when the host looks, and never while it is inside the host.
  for (UniqueThread& thread : threads) {
    if (thread) waitForStoppedThread(thread.get(), kShutDownWaitMs);
  }
}

void PipeServer::serve(PanelLink& link, Claim claim, uint64_t startsSeen, bool anotherStreams) {
  pipeReadTheadClose();
  startPipeReadThread(link, claim, startsSeen, anotherStreams);
}

uint64_t PipeServer::startsSoFar() const {
  SrwLockGuard guard(pipeThreadLock);
  return startClaims;
}

bool PipeServer::insideHost(DWORD threadId) const {
  for (DWORD caller : threadsInHost) {
    if (caller == threadId) return true;
  }
  return false;
}

bool PipeServer::waitForStoppedThread(HANDLE thread, DWORD boundMs) {
  const DWORD threadId = GetThreadId(thread);
  // A host that restarts or releases the driver from inside the reset request runs this on the
  // pipe thread, which cannot see its own end.
  if (threadId == GetCurrentThreadId()) return false;
  const ULONGLONG deadline = GetTickCount64() + boundMs;
  for (;;) {
    {
      // One inside the host ends when the host lets it: the host may be waiting for this caller.
      SrwLockGuard guard(pipeThreadLock);
      if (insideHost(threadId)) return false;
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD slice =
        now >= deadline ? 0
                        : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kStopWaitSliceMs));
    switch (WaitForSingleObject(thread, slice)) {
      case WAIT_TIMEOUT:
        if (slice == 0) return false;
        break;
      case WAIT_OBJECT_0:
      default:
        // A failed wait counts as ended: no wait on this handle can succeed.
        return true;
    }
  }
}

void PipeServer::keepStoppedThread(UniqueThread thread) {
  // A kept thread that still runs is one inside the host that a later thread has waited for
  // since: only the kept one is waited for.
  if (stoppingPipeThread && !hasEnded(stoppingPipeThread.get())) return;
  stoppingPipeThread = std::move(thread);
}

void PipeServer::pipeReadTheadClose() {
  UniqueThread thread;
  UniqueEvent stop;
  {
    SrwLockGuard guard(pipeThreadLock);
    traceMessage("pipeReadTheadClose call!\n");
    thread = std::move(pipeReadThreadHandle);
    stop = std::move(pipeReadThreadStop);
  }
  if (thread) {
    // Setting the stop event wakes the thread's wait at once; the thread then cancels its own
    // pending connect request and ends.
    traceMessage("Cancel IO call!\n");
    if (stop) SetEvent(stop.get());
    traceMessage("WaitForSingleObject call!\n");
    const bool ended = waitForStoppedThread(thread.get(), kRestartWaitMs);
    traceMessage("CloseHandle call!\n");
    if (!ended) {
      SrwLockGuard guard(pipeThreadLock);
      keepStoppedThread(std::move(thread));
    }
  }
  traceMessage("pipeReadTheadClose call!\n");
}

void PipeServer::startPipeReadThread(PanelLink& link,
                                     Claim claim,
                                     uint64_t startsSeen,
                                     bool anotherStreams) {
  SrwLockGuard guard(pipeThreadLock);
  unlink(link);
  pushNewest(link);
  if (claim == Claim::stream) ++startClaims;
  // A start takes the service; controlPanel only while no other object streams, and no start
  // came between the caller's look at the stream and now.
  if (claim == Claim::stream || !panelDriverInstance ||
      (!anotherStreams && startClaims == startsSeen)) {
    panelDriverInstance = &link;
  }
  traceMessage("ASIO waiting Pannel \n");
  if (pipeReadThreadHandle) {
    // Another host thread restarted the pipe thread meanwhile: its thread is stopped and left to
    // the new one to wait for.
    traceMessage("pipeReadThreadHandle is not NULL!\n");
    if (pipeReadThreadStop) SetEvent(pipeReadThreadStop.get());
    pipeReadThreadStop.reset();
    keepStoppedThread(std::move(pipeReadThreadHandle));
  }
  if (stoppingPipeThread && hasEnded(stoppingPipeThread.get())) stoppingPipeThread.reset();

  UniqueThread thread;
  UniqueEvent stop;
  DWORD threadId = 0;
  const DWORD error = createPipeThread(stoppingPipeThread.get(), thread, stop, &threadId);
  const bool created = error == ERROR_SUCCESS;
  if (created) {
    pipeReadThreadStop = std::move(stop);
    pipeReadThreadHandle = std::move(thread);
  }
  traceMessage("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
  if (created) {
    consoleMessage("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
  } else {
    consoleMessage("Failed to create thread. Error: %d\n", static_cast<int>(error));
  }
}

HostCallbacks* PipeServer::beginHostCall() {
  SrwLockGuard guard(pipeThreadLock);
  if (!panelDriverInstance) return nullptr;
  for (DWORD& caller : threadsInHost) {
    if (caller == 0) {
      caller = GetCurrentThreadId();
      break;
    }
  }
  HostCallbacks& callbacks = panelDriverInstance->callbacks_;
  callbacks.addRef();
  return &callbacks;
}

void PipeServer::endHostCall(HostCallbacks* callbacks) {
  {
    SrwLockGuard guard(pipeThreadLock);
    for (DWORD& caller : threadsInHost) {
      if (caller == GetCurrentThreadId()) {
        caller = 0;
        break;
      }
    }
  }
  callbacks->release();
}

DWORD PipeServer::recordedThreadId() const {
  SrwLockGuard guard(pipeThreadLock);
  return pipeReadThreadHandle ? GetThreadId(pipeReadThreadHandle.get()) : 0;
}

const PanelLink* PipeServer::served() const {
  SrwLockGuard guard(pipeThreadLock);
  return panelDriverInstance;
}
