// What a pipe thread is started with, and its routine.
//
// Waits of the thread: up to PipeServer::kPredecessorWaitMs (1000 ms) for a stopped predecessor
// still inside the host, then each pass up to 500 ms for a panel's connection, woken at once by
// its stop; its pending connect request, cancelled on its way out, ends at once.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "common/module_reference.h"

extern const char kDriverPipeName[];

// Owned by the pipe thread from its creation on. The thread's handles and references are its
// own: the server holds others to the same objects, and each side closes only its own.
struct PipeThreadStart {
  ModuleReference module;    // given up as the thread ends
  UniqueEvent stop;          // set to stop the thread at once
  UniqueThread predecessor;  // a stopped pipe thread that had not ended yet
};

// Takes ownership of a PipeThreadStart. Serves the connections for PipeServer::instance(), which
// names the host to call at each. Exit code 0, or -998 when the pipe cannot be created.
DWORD WINAPI pipeReadThread(void* start);
