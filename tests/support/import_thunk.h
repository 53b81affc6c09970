// The import call counter's per-architecture piece: the counting thunk put in an imported
// function's slot, and the thread id read without an import call. One file per architecture:
// import_thunk_x86.cpp, import_thunk_x64.cpp, import_thunk_arm64.cpp.
#pragma once

#include <windows.h>

#include <cstddef>

// Bytes each thunk takes; thunks are laid one after the other at this stride.
extern const size_t kImportThunkSize;

// Writes a thunk at `thunk` that, when the calling thread is *watched, adds one to *count, and
// then (on every thread) jumps to the function whose address is in *original, with every
// argument register as it came.
void writeImportThunk(unsigned char* thunk,
                      volatile DWORD* watched,
                      volatile LONG* count,
                      void* const* original);
