// What a pipe thread is started with, and its routine.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "common/host_callbacks.h"
#include "common/module_reference.h"

extern const char kDriverPipeName[];

// Owned by the pipe thread from its creation on. The thread's handles and references are its
// own: the link holds others to the same objects, and each side closes only its own.
struct PipeThreadStart {
  HostCallbacks* callbacks = nullptr;  // one reference, given up as the thread ends
  ModuleReference module;              // given up as the thread ends
  UniqueEvent stop;                    // set to stop the thread at once
  UniqueThread predecessor;            // a stopped pipe thread that had not ended yet
  ~PipeThreadStart() {
    if (callbacks) callbacks->release();
  }
};

// Takes ownership of a PipeThreadStart. Exit code 0, or -998 when the pipe cannot be created.
DWORD WINAPI pipeReadThread(void* start);
