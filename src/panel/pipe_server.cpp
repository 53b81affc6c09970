// Starting and stopping the pipe thread, and the destructor's wait for it.
#include "panel/pipe_server.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>

#include "common/module_reference.h"
#include "common/srw_lock.h"
#include "common/trace.h"
#include "driver/asio_quorvex.h"
#include "panel/pipe_thread.h"

std::atomic<AsioQuorvex*> panelDriverInstance{nullptr};

// Two host threads may restart the pipe thread at once (start beside start or controlPanel). A
// restart takes the recorded thread and its stop event out of two slots and puts new ones in;
// unserialised, one restart's stores would close the other's new handles, leaving a thread that
// nobody can stop or wait for, which outlives its driver object. The lock makes each restart and
// each stop whole. It is held at most for one bounded stop wait, never while the destructor
// waits for a thread without bound (that thread may be inside the host's asioMessage, calling
// start).
SrwLock pipeThreadLock;

namespace {

// A stopped thread ends within a millisecond unless it is inside the host's asioMessage; the
// caller (often the host's window thread) does not wait longer than this for it.
constexpr DWORD kStopWaitMs = 200;

// disposeBuffers waits at most this long for a reset request to come back from the host, which
// may hold that call until disposeBuffers, on another of its threads, has returned.
constexpr DWORD kResetRequestReturnWaitMs = 1000;

bool isCurrentThread(HANDLE thread) { return GetThreadId(thread) == GetCurrentThreadId(); }

// True once the thread has ended within the wait, false while it may still run. A failed wait
// counts as ended: no wait on this handle can succeed, so nobody could use it to see the end.
bool endsWithin(HANDLE thread, DWORD waitMs) {
  switch (WaitForSingleObject(thread, waitMs)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      return true;
  }
}

bool hasEnded(HANDLE thread) { return endsWithin(thread, 0); }

// True once the stopped thread has ended, false while it may still run. A host that restarts the
// driver from inside the reset request runs this on the pipe thread, which cannot see its own end.
bool waitForStoppedThread(HANDLE thread) {
  return !isCurrentThread(thread) && endsWithin(thread, kStopWaitMs);
}

HANDLE duplicateOf(HANDLE handle) {
  HANDLE duplicate = nullptr;
  if (!handle || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return duplicate;
}

// A stopped thread that has not ended: its successor waits for it before it serves, and
// disposeBuffers and the destructor wait for it too. A kept thread that still runs is the one
// inside the host: the new one was started after it and has waited for it since, so it never
// reached the host and touches the driver no more; only the kept one is waited for.
void keepStoppedThread(AsioQuorvex* driver, UniqueThread thread) REQUIRES(pipeThreadLock) {
  HANDLE kept = driver->stoppingPipeThread.get();
  if (kept && !hasEnded(kept)) return;
  driver->stoppingPipeThread.reset(thread.release());
}

// A pipe thread serving the driver, with its stop and outside-host events and a handle of its
// own to its predecessor. Returns ERROR_SUCCESS or the reason for the failure.
DWORD createPipeThread(AsioQuorvex* driver,
                       UniqueThread& thread,
                       UniqueEvent& stop,
                       UniqueEvent& outsideHost,
                       DWORD* threadId) REQUIRES(pipeThreadLock) {
  std::unique_ptr<PipeThreadStart> start(new (std::nothrow) PipeThreadStart);
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  start->driver = driver;
  start->module = ModuleReference::toOwnModule();
  stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  outsideHost.reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  if (!stop || !outsideHost) return GetLastError();
  start->stop.reset(duplicateOf(stop.get()));
  start->outsideHost.reset(duplicateOf(outsideHost.get()));
  if (!start->stop || !start->outsideHost) return GetLastError();
  if (HANDLE kept = driver->stoppingPipeThread.get()) {
    start->predecessor.reset(duplicateOf(kept));
    if (!start->predecessor) return GetLastError();
  }

  thread.reset(CreateThread(nullptr, 0, pipeReadThread, start.get(), 0, threadId));
  if (!thread) return GetLastError();
  start.release();  // the thread owns it now
  return ERROR_SUCCESS;
}

// pipeReadTheadClose with the lock held.
void stopRecordedPipeThread(AsioQuorvex* driver) REQUIRES(pipeThreadLock) {
  traceMessage("pipeReadTheadClose call!\n");
  driver->panelLinkActive = false;
  UniqueThread thread = driver->pipeReadThreadHandle.take();
  UniqueEvent stop = driver->pipeReadThreadStop.take();
  // Once stopped, a thread in the host ends as the call returns: its end is what is waited for.
  driver->pipeReadThreadOutsideHost.close();
  if (thread) {
    // Setting the stop event wakes the thread's wait at once; the thread then cancels its own
    // pending connect request and ends.
    traceMessage("Cancel IO call!\n");
    if (stop) SetEvent(stop.get());
    traceMessage("WaitForSingleObject call!\n");
    bool ended = waitForStoppedThread(thread.get());
    traceMessage("CloseHandle call!\n");
    if (!ended) keepStoppedThread(driver, std::move(thread));
  }
  traceMessage("pipeReadTheadClose call!\n");
}

}  // namespace

void startPipeReadThread(AsioQuorvex* driver) {
  SrwLockGuard serialised(pipeThreadLock);
  panelDriverInstance = driver;
  traceMessage("ASIO waiting Pannel \n");
  if (driver->pipeReadThreadHandle.holds()) {
    traceMessage("pipeReadThreadHandle is not NULL!\n");
    stopRecordedPipeThread(driver);
  }
  driver->panelLinkActive = true;
  if (HANDLE kept = driver->stoppingPipeThread.get(); kept && hasEnded(kept)) {
    driver->stoppingPipeThread.close();
  }

  UniqueThread thread;
  UniqueEvent stop;
  UniqueEvent outsideHost;
  DWORD threadId = 0;
  DWORD error = createPipeThread(driver, thread, stop, outsideHost, &threadId);
  bool created = error == ERROR_SUCCESS;
  if (created) {
    // The events go in first: whoever takes the recorded thread finds them.
    driver->pipeReadThreadStop.reset(stop.release());
    driver->pipeReadThreadOutsideHost.reset(outsideHost.release());
    driver->pipeReadThreadHandle.reset(thread.release());
  }
  traceMessage("pipeReadThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
  if (created) {
    printf("Thread created successfully. Thread ID: %d\n", static_cast<int>(threadId));
  } else {
    printf("Failed to create thread. Error: %d\n", static_cast<int>(error));
  }
  fflush(stdout);
}

void pipeReadTheadClose(AsioQuorvex* driver) {
  SrwLockGuard serialised(pipeThreadLock);
  stopRecordedPipeThread(driver);
}

void waitForResetRequestReturn(AsioQuorvex* driver) {
  UniqueEvent recordedOutsideHost;
  UniqueThread stopped;
  {
    SrwLockGuard serialised(pipeThreadLock);
    HANDLE recorded = driver->pipeReadThreadHandle.get();
    if (recorded && !isCurrentThread(recorded)) {
      recordedOutsideHost.reset(duplicateOf(driver->pipeReadThreadOutsideHost.get()));
    }
    HANDLE kept = driver->stoppingPipeThread.get();
    if (kept && !isCurrentThread(kept)) stopped.reset(duplicateOf(kept));
  }
  HANDLE waits[2];
  DWORD count = 0;
  if (recordedOutsideHost) waits[count++] = recordedOutsideHost.get();
  if (stopped) waits[count++] = stopped.get();
  if (count == 0) return;
  switch (WaitForMultipleObjects(count, waits, TRUE, kResetRequestReturnWaitMs)) {
    case WAIT_TIMEOUT:
      // The host holds the call, perhaps until this one returns: going on is all that is left.
      return;
    default:
      // Back from the host, or a wait that fails and leaves nothing to wait with.
      return;
  }
}

void waitForPipeThreadEnd(AsioQuorvex* driver) {
  UniqueThread threads[2];
  {
    SrwLockGuard serialised(pipeThreadLock);
    UniqueEvent stop = driver->pipeReadThreadStop.take();
    if (stop) SetEvent(stop.get());
    driver->pipeReadThreadOutsideHost.close();
    threads[0] = driver->pipeReadThreadHandle.take();
    threads[1] = driver->stoppingPipeThread.take();
  }
  for (UniqueThread& thread : threads) {
    // The pipe thread destroying the object from inside the reset request cannot wait for itself;
    // it touches the object no more once its stop event is set, and a successor it started there
    // ends at its stop without waiting for it. Any other thread is waited for as long as the host
    // keeps it: it may be inside the host's asioMessage, which returns into this object. A wait
    // that fails leaves nothing else to wait with.
    if (thread && !isCurrentThread(thread.get())) WaitForSingleObject(thread.get(), INFINITE);
  }
  AsioQuorvex* served = driver;
  panelDriverInstance.compare_exchange_strong(served, nullptr);
}
