// PanelLink: a driver object's link to the control panel: the pipe thread that serves
// \\.\pipe\QuorvexPannelToASIO and answers a panel's connection with a reset request to the host.
//
// Life: one per driver object. start (through restart) and a successful controlPanel stop the
// pipe thread and start a new one; the destructor stops it (shutDown). The process has one pipe
// thread serving at a time; the link whose thread started last is recorded in
// panelDriverInstance until that link goes.
// Threads: the methods run on host threads (or on the pipe thread itself, inside the reset
// request). Each pipe thread holds its own references (the DLL, the host's callbacks, its stop
// event), reads nothing of the driver object and is never waited for while it is inside the
// host's asioMessage: a stopped thread there is kept, its successor waits for it before it
// creates its pipe, and the destructor leaves it to end on its own. A thread outside the host
// ends within a millisecond of its stop and is waited for (bounded). The lock makes each restart
// and each stop whole, and is never held across a wait.
#pragma once

#include <windows.h>

#include <atomic>

#include "common/handles.h"
#include "common/host_callbacks.h"
#include "common/srw_lock.h"
#include "common/thread_annotations.h"

class PanelLink {
 public:
  explicit PanelLink(HostCallbacks& callbacks) : callbacks_(callbacks) {}
  ~PanelLink();
  PanelLink(const PanelLink&) = delete;
  PanelLink& operator=(const PanelLink&) = delete;

  // pipeReadTheadClose, then startPipeReadThread: what start and controlPanel do.
  void restart();
  // Stops the pipe threads and closes every handle of the link (the destructor).
  void shutDown();

  // The latest pipe thread's identifier; 0 when none is recorded.
  DWORD recordedThreadId() const;
  // The link whose pipe thread started last, while that link lives.
  static const PanelLink* served() { return panelDriverInstance.load(); }

 private:
  // Stops the recorded pipe thread and releases its handle.
  void pipeReadTheadClose() EXCLUDES(pipeThreadLock);
  // Starts a pipe thread serving the link.
  void startPipeReadThread() EXCLUDES(pipeThreadLock);
  // A stopped thread that did not end: kept for its successor to wait for.
  void keepStoppedThread(UniqueThread thread) REQUIRES(pipeThreadLock);
  // Waits up to `boundMs` for a stopped thread unless it is the caller or inside the host.
  bool waitForStoppedThread(HANDLE thread, DWORD boundMs) const;

  // One pipe thread at a time in the process: two host threads may restart it at once (start
  // beside controlPanel), each on its own link.
  static SrwLock pipeThreadLock;
  static std::atomic<const PanelLink*> panelDriverInstance;  // cleared as that link goes

  HostCallbacks& callbacks_;  // the host's callbacks, which the pipe thread calls
  SharedThread pipeReadThreadHandle GUARDED_BY(pipeThreadLock);  // the latest pipe thread
  SharedEvent pipeReadThreadStop GUARDED_BY(pipeThreadLock);     // set to stop it at once
  SharedThread stoppingPipeThread GUARDED_BY(pipeThreadLock);    // a stopped thread in the host
};
