// What a pipe thread is started with, and its routine.
#pragma once

#include <windows.h>

#include "common/handles.h"

class AsioQuorvex;

extern const char kDriverPipeName[];

// Owned by the pipe thread from its creation on.
struct PipeThreadStart {
  AsioQuorvex* driver = nullptr;
  UniqueEvent stop;          // the thread's own handle to its stop event
  UniqueThread predecessor;  // a stopped pipe thread that had not ended yet
};

// Takes ownership of a PipeThreadStart. Exit code 0, or -998 when the pipe cannot be created.
DWORD WINAPI pipeReadThread(void* start);
