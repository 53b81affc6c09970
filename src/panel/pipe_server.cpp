// Starting and stopping the pipe thread, and the destructor's wait for it.
#include "panel/pipe_server.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>

#include "common/trace.h"
#include "driver/asio_quorvex.h"
#include "panel/pipe_thread.h"

std::atomic<AsioQuorvex*> panelDriverInstance{nullptr};

namespace {

// A stopped thread ends within a millisecond unless it is inside the host's asioMessage; the
// caller (often the host's window thread) does not wait longer than this for it.
constexpr DWORD kStopWaitMs = 200;

// Two host threads may restart the pipe thread at once (start beside start or controlPanel). A
// restart takes the recorded thread and its stop event out of two slots and puts new ones in;
// unserialised, one restart's stores would close the other's new handles, leaving a thread that
// nobody can stop or wait for, which outlives its driver object. The lock makes each restart and
// each stop whole. It is held at most for one bounded stop wait, never while the destructor
// waits for a thread without bound (that thread may be inside the host's asioMessage, calling
// start).
SRWLOCK pipeThreadLock = SRWLOCK_INIT;

class PipeThreadLockHolder {
 public:
  PipeThreadLockHolder() { AcquireSRWLockExclusive(&pipeThreadLock); }
  ~PipeThreadLockHolder() { ReleaseSRWLockExclusive(&pipeThreadLock); }
  PipeThreadLockHolder(const PipeThreadLockHolder&) = delete;
  PipeThreadLockHolder& operator=(const PipeThreadLockHolder&) = delete;
};

bool isCurrentThread(HANDLE thread) {
  return GetThreadId(thread) == GetCurrentThreadId();
}

// True once the stopped thread has ended, false while it may still run. A host that restarts the
// driver from inside the reset request runs this on the pipe thread, which cannot see its own end.
bool waitForStoppedThread(HANDLE thread) {
  if (isCurrentThread(thread)) return false;
  switch (WaitForSingleObject(thread, kStopWaitMs)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      // No wait on this handle can succeed, so nobody could use it to see the thread end.
      return true;
  }
}

// Creates a pipe thread serving the driver, with its stop event; the thread holds a handle of its
// own to the event, so each side closes only its own. Returns ERROR_SUCCESS or the reason for the
// failure.
DWORD createPipeThread(AsioQuorvex* driver,
                       UniqueThread& thread,
                       UniqueEvent& stop,
                       DWORD* threadId) {
  std::unique_ptr<PipeThreadStart> start(new (std::nothrow) PipeThreadStart);
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  start->driver = driver;
  stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return GetLastError();
  HANDLE threadSide = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), stop.get(), GetCurrentProcess(), &threadSide, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return GetLastError();
  }
  start->stop.reset(threadSide);
  start->predecessor = driver->stoppingPipeThread.take();

  thread.reset(CreateThread(nullptr, 0, pipeReadThread, start.get(), 0, threadId));
  if (!thread) {
    DWORD error = GetLastError();
    // The stopped thread still has to be waited for, by the next successor or the destructor.
    driver->stoppingPipeThread.reset(start->predecessor.release());
    return error;
  }
  start.release();  // the thread owns it now
  return ERROR_SUCCESS;
}

// pipeReadTheadClose with the lock held.
void stopRecordedPipeThread(AsioQuorvex* driver) {
  traceMessage("pipeReadTheadClose call!\n");
  driver->panelLinkActive = false;
  UniqueThread thread = driver->pipeReadThreadHandle.take();
  UniqueEvent stop = driver->pipeReadThreadStop.take();
  if (thread) {
    // Setting the stop event wakes the thread's wait at once; the thread then cancels its own
    // pending connect request and ends.
    traceMessage("Cancel IO call!\n");
    if (stop) SetEvent(stop.get());
    traceMessage("WaitForSingleObject call!\n");
    bool ended = waitForStoppedThread(thread.get());
    traceMessage("CloseHandle call!\n");
    if (ended) {
      thread.reset();
    } else {
      driver->stoppingPipeThread.reset(thread.release());
    }
  }
  traceMessage("pipeReadTheadClose call!\n");
}

}  // namespace

void startPipeReadThread(AsioQuorvex* driver) {
  PipeThreadLockHolder serialised;
  panelDriverInstance = driver;
  traceMessage("ASIO waiting Pannel \n");
  if (driver->pipeReadThreadHandle.holds()) {
    traceMessage("pipeReadThreadHandle is not NULL!\n");
    stopRecordedPipeThread(driver);
  }
  driver->panelLinkActive = true;

  UniqueThread thread;
  UniqueEvent stop;
  DWORD threadId = 0;
  DWORD error = createPipeThread(driver, thread, stop, &threadId);
  bool created = error == ERROR_SUCCESS;
  if (created) {
    // The stop event goes in first: whoever takes the recorded thread finds its stop event.
    driver->pipeReadThreadStop.reset(stop.release());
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
  PipeThreadLockHolder serialised;
  stopRecordedPipeThread(driver);
}

void waitForPipeThreadEnd(AsioQuorvex* driver) {
  UniqueThread threads[2];
  {
    PipeThreadLockHolder serialised;
    UniqueEvent stop = driver->pipeReadThreadStop.take();
    if (stop) SetEvent(stop.get());
    threads[0] = driver->pipeReadThreadHandle.take();
    threads[1] = driver->stoppingPipeThread.take();
  }
  for (UniqueThread& thread : threads) {
    // A wait that fails leaves nothing else to wait with. The pipe thread destroying the object
    // from inside the reset request cannot wait for itself; it touches the object no more once its
    // stop event is set.
    if (thread && !isCurrentThread(thread.get())) WaitForSingleObject(thread.get(), INFINITE);
  }
  AsioQuorvex* served = driver;
  panelDriverInstance.compare_exchange_strong(served, nullptr);
}
