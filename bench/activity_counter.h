// Counts what the audio path must never do while the driver streams: heap allocations and
// trace lines. Allocations are seen through the executable's import table (the C runtime's
// allocators, which operator new uses too, and the Win32 heap, local, global and virtual
// allocators); trace lines through a vectored exception handler on DBG_PRINTEXCEPTION_C, the
// exception OutputDebugStringA raises. Counting happens only inside an open window, and
// allocations are split into those made on the watched thread (the audio thread) and elsewhere.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ActivityCounts {
  int64_t allocationsOnWatchedThread = 0;
  int64_t allocationsElsewhere = 0;
  int64_t traces = 0;
  std::string firstTrace;  // the first trace text of the window, to say what was traced
};

class ActivityCounter {
 public:
  // Hooks the allocators and installs the trace handler (once per process; later calls only
  // answer). Returns the allocators this executable imports, hence the ones observed, as
  // "dll!function".
  static std::vector<std::string> install();

  static void open(DWORD watchedThreadId);
  static ActivityCounts close();
};

}  // namespace bench
