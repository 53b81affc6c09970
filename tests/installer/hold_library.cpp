// For the installer tests: a host that has the driver's DLL loaded. It loads the DLL, creates
// the file READY once it has, and keeps the DLL until the file RELEASE appears.
//
// usage: hold_library DLL READY RELEASE
#include <windows.h>

#include <cstdio>

#include "common/handles.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hold_library DLL READY RELEASE\n");
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (!library) {
    fprintf(stderr, "hold_library: cannot load %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  UniqueFile ready(CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!ready) {
    fprintf(stderr, "hold_library: cannot create %s: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  ready.reset();
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  FreeLibrary(library);
  return 0;
}
