// PanelLink: a driver object's place in the process's panel service (pipe_server.h): the one
// pipe thread of the process answers a panel's connection with a reset request to the host of
// the object that streams or, with none streaming, of the one that last started or asked for the
// panel.
//
// Life: one per driver object, joined as the object is made. The destructor's shutDown leaves
// the service, before the object lets its callbacks go: the service passes to another object's
// link, or ends with the last.
// Threads: host threads, or the pipe thread itself inside the reset request. No lock of its own:
// its place in the service is guarded by the server's pipeThreadLock.
// Waits: the server's, never for a thread inside the host: a restart (serveStream, servePanel)
// up to 200 ms for the stopped pipe thread, the last link's shutDown up to 1000 ms for each.
#pragma once

#include <cstdint>

#include "common/host_callbacks.h"
#include "common/thread_annotations.h"
#include "panel/pipe_server.h"

class PanelLink {
 public:
  explicit PanelLink(HostCallbacks& callbacks);
  ~PanelLink();
  PanelLink(const PanelLink&) = delete;
  PanelLink& operator=(const PanelLink&) = delete;

  // start, once the stream is this object's to start: the pipe thread is restarted, and serves
  // this object from now on.
  void serveStream() { PipeServer::instance().serve(*this, PipeServer::Claim::stream, 0, false); }
  // A successful controlPanel: the pipe thread is restarted, serving this object unless
  // anotherStreams() finds another object's stream running, whose host then keeps the panel.
  template <typename AnotherStreams>
  void servePanel(AnotherStreams anotherStreams) {
    PipeServer& server = PipeServer::instance();
    const uint64_t startsSeen = server.startsSoFar();
    server.serve(*this, PipeServer::Claim::panel, startsSeen, anotherStreams());
  }
  // Leaves the service (the destructor); the pipe thread calls this object's host no more.
  void shutDown();

 private:
  friend class PipeServer;

  HostCallbacks& callbacks_;  // the host's callbacks, which the pipe thread calls
  bool joined_ = false;       // in the service; cleared by shutDown
  // The neighbours in the server's list, from the link that asked last to the oldest.
  PanelLink* newer_ GUARDED_BY(PipeServer::pipeThreadLock) = nullptr;
  PanelLink* older_ GUARDED_BY(PipeServer::pipeThreadLock) = nullptr;
};
