// What a pipe thread is started with, and its routine.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "common/module_reference.h"

class AsioQuorvex;

extern const char kDriverPipeName[];

// Owned by the pipe thread from its creation on. The thread's handles are its own: the driver
// object holds others to the same events, and each side closes only its own.
struct PipeThreadStart {
  AsioQuorvex* driver = nullptr;
  ModuleReference module;    // given up as the thread ends
  UniqueEvent stop;          // set to stop the thread at once
  UniqueEvent outsideHost;   // reset while the thread is inside the host's asioMessage
  UniqueThread predecessor;  // a stopped pipe thread that had not ended yet
};

// Takes ownership of a PipeThreadStart. Exit code 0, or -998 when the pipe cannot be created.
DWORD WINAPI pipeReadThread(void* start);
