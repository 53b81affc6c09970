// PipeServer: the process's pipe thread, server of \\.\pipe\QuorvexPannelToASIO, and the choice
// of the driver object whose host a panel's connection asks for a reset.
//
// Life: one per process (instance()), from its first use to the DLL's unload. It serves the
// driver objects' panel links (panel_link.h): a link joins as its object is made and leaves as
// it goes. The object served (panelDriverInstance) is the one whose stream runs or, with none
// running, the one that last started or asked for the panel; the choice is made at each
// serve(): a start takes the service, a controlPanel takes it unless another object streams
// then (an object whose stream stops keeps it until another asks). The leaving of the link
// served hands the service on to the link that asked last of those left, without a restart; the
// leaving of the last link ends the pipe thread.
// Threads: host threads call serve() (start, controlPanel) and leave() (each object's
// destruction), also from inside the driver's callbacks; the pipe thread asks for the served
// host's callbacks at each connection (beginHostCall) and calls the host outside the lock. One
// pipe thread serves at a time: each serve() stops it and starts a successor, which waits for a
// stopped predecessor still inside the host before it serves, up to kPredecessorWaitMs, then
// serves beside it (the stopped one calls nothing more once the host lets it go).
// Waits, never under the lock: serve() up to kRestartWaitMs for the stopped thread, the last
// leave() up to kShutDownWaitMs for each thread; neither for a thread inside the host (it ends
// when the host lets it, holding what it touches) nor for the calling thread itself (a host that
// restarts or releases the driver inside the reset request).
// Lock: pipeThreadLock guards all of it. It is taken with none of the driver's other locks held
// but the trace locks (innermost), and under it only handle, thread and trace calls are made,
// none of which waits for another thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/handles.h"
#include "common/host_callbacks.h"
#include "common/srw_lock.h"
#include "common/thread_annotations.h"

class PanelLink;

class PipeServer {
 public:
  static PipeServer& instance();

  // A stopped pipe thread outside the host ends within a millisecond; a host thread (often the
  // host's window thread) waits no longer than this for it at a restart.
  static constexpr DWORD kRestartWaitMs = 200;
  // The last object's destruction: the bound of the audio thread's stop, since a host that
  // releases the object expects the driver's threads gone, and a busy machine may take longer.
  static constexpr DWORD kShutDownWaitMs = 1000;
  // A successor's wait for a stopped predecessor that a host keeps inside the reset request.
  static constexpr DWORD kPredecessorWaitMs = 1000;

  // How a serve() request claims the service.
  enum class Claim {
    stream,  // start: the object's stream is about to run, so it is served from now on
    panel,   // controlPanel: served unless another object streams
  };

  void join(PanelLink& link) EXCLUDES(pipeThreadLock);
  // Hands the service on, or ends it with the last link. Once it has returned, no connection
  // reaches the link's callbacks from the pipe thread: a call that began before has its own
  // reference to them, and the host's hand-back (closeForGood) guards what it may still do.
  void leave(PanelLink& link) EXCLUDES(pipeThreadLock);

  // pipeReadTheadClose, then startPipeReadThread, the pipe thread serving `link` as `claim`
  // decides. For Claim::panel, `anotherStreams` is what the caller found after reading
  // startsSoFar() as `startsSeen`: a start that claimed the service since keeps it.
  void serve(PanelLink& link, Claim claim, uint64_t startsSeen, bool anotherStreams)
      EXCLUDES(pipeThreadLock);
  // How many starts have claimed the service so far.
  uint64_t startsSoFar() const EXCLUDES(pipeThreadLock);

  // For the pipe thread at a panel's connection: the served link's callbacks, with a reference
  // for the caller, or null when no link is served. Until endHostCall the calling thread counts
  // as inside the host, and is not waited for.
  HostCallbacks* beginHostCall() EXCLUDES(pipeThreadLock);
  void endHostCall(HostCallbacks* callbacks) EXCLUDES(pipeThreadLock);

  // The latest pipe thread's identifier; 0 when none is recorded.
  DWORD recordedThreadId() const EXCLUDES(pipeThreadLock);
  // The link served, while its object lives; null when none is.
  const PanelLink* served() const EXCLUDES(pipeThreadLock);

 private:
  friend class PanelLink;  // its place in the list is guarded by pipeThreadLock

  // Host calls that pipe threads may make at once: the serving thread's, and those of stopped
  // threads that hosts keep inside the reset request.
  static constexpr int kHostCallers = 8;

  PipeServer() = default;

  // Stops the recorded pipe thread and releases its handle.
  void pipeReadTheadClose() EXCLUDES(pipeThreadLock);
  // Starts a pipe thread; records `link` as served when the claim holds.
  void startPipeReadThread(PanelLink& link, Claim claim, uint64_t startsSeen, bool anotherStreams)
      EXCLUDES(pipeThreadLock);
  // A stopped thread that did not end: kept for its successor to wait for.
  void keepStoppedThread(UniqueThread thread) REQUIRES(pipeThreadLock);
  // Waits up to `boundMs` for a stopped thread unless it is the caller or inside the host; true
  // once it has ended.
  bool waitForStoppedThread(HANDLE thread, DWORD boundMs) EXCLUDES(pipeThreadLock);
  bool insideHost(DWORD threadId) const REQUIRES(pipeThreadLock);
  void unlink(PanelLink& link) REQUIRES(pipeThreadLock);
  void pushNewest(PanelLink& link) REQUIRES(pipeThreadLock);

  // Process-wide with the server; constant-initialised. Named by the links' fields it guards.
  static SrwLock pipeThreadLock;
  PanelLink* panelDriverInstance GUARDED_BY(pipeThreadLock) = nullptr;  // the link served
  // The live links, from the one that asked last to the one that asked least recently (links
  // that never asked last, in the order they joined).
  PanelLink* newestLink GUARDED_BY(pipeThreadLock) = nullptr;
  PanelLink* oldestLink GUARDED_BY(pipeThreadLock) = nullptr;
  uint64_t startClaims GUARDED_BY(pipeThreadLock) = 0;           // serve() calls with Claim::stream
  UniqueThread pipeReadThreadHandle GUARDED_BY(pipeThreadLock);  // the latest pipe thread
  UniqueEvent pipeReadThreadStop GUARDED_BY(pipeThreadLock);     // set to stop it at once
  UniqueThread stoppingPipeThread GUARDED_BY(pipeThreadLock);    // a stopped thread in the host
  DWORD threadsInHost[kHostCallers] GUARDED_BY(pipeThreadLock) = {};  // 0: a free entry
};
