/*
 * Counts heap allocations and debug traces between open() and close() by standing in for the
 * allocators in the executable's import table. install() swaps the imports for wrappers that count
 * and then call the saved real function, and adds an exception handler for the traces. Both run on
 * whichever thread allocates or traces, so the state they share with open() and close() is atomic,
 * apart from the trace text, which one thread claims through a flag. Without an earlier install()
 * a window reports zeros.
 */
#include "bench/activity_counter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bench/import_patch.h"

namespace bench {
namespace {

std::atomic<bool> windowOpen{false};
std::atomic<DWORD> watchedThread{0};
std::atomic<int64_t> watchedAllocations{0};
std::atomic<int64_t> otherAllocations{0};
std::atomic<int64_t> traceCount{0};
// The first trace of a window, copied without allocating (the handler runs on the tracing thread).
char firstTraceText[256];
std::atomic<bool> firstTraceTaken{false};

// Runs inside the hooked allocators, so it must not allocate itself or it would recurse. Outside a
// window it returns after one relaxed load.
void countAllocation() {
  if (!windowOpen.load(std::memory_order_relaxed)) return;
  if (GetCurrentThreadId() == watchedThread.load(std::memory_order_relaxed)) {
    ++watchedAllocations;
  } else {
    ++otherAllocations;
  }
}

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using StrdupFn = char*(__cdecl*)(const char*);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using VirtualAllocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);

// Filled by hook(). A pointer stays null when its function is not imported; its wrapper is then
// not installed either.
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
StrdupFn realStrdup;
HeapAllocFn realHeapAlloc;
HeapReAllocFn realHeapReAlloc;
LocalAllocFn realLocalAlloc;
GlobalAllocFn realGlobalAlloc;
VirtualAllocFn realVirtualAlloc;

void* __cdecl countedMalloc(size_t size) {
  countAllocation();
  return realMalloc(size);
}
void* __cdecl countedCalloc(size_t count, size_t size) {
  countAllocation();
  return realCalloc(count, size);
}
// A call counts once whatever it does to the block: growing, shrinking and failing weigh the same.
void* __cdecl countedRealloc(void* block, size_t size) {
  countAllocation();
  return realRealloc(block, size);
}
char* __cdecl countedStrdup(const char* text) {
  countAllocation();
  return realStrdup(text);
}
LPVOID WINAPI countedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  countAllocation();
  return realHeapAlloc(heap, flags, size);
}
LPVOID WINAPI countedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  countAllocation();
  return realHeapReAlloc(heap, flags, block, size);
}
HLOCAL WINAPI countedLocalAlloc(UINT flags, SIZE_T size) {
  countAllocation();
  return realLocalAlloc(flags, size);
}
HGLOBAL WINAPI countedGlobalAlloc(UINT flags, SIZE_T size) {
  countAllocation();
  return realGlobalAlloc(flags, size);
}
LPVOID WINAPI countedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  countAllocation();
  return realVirtualAlloc(address, size, type, protection);
}

// A vectored handler is offered exceptions of all kinds, so other codes are passed on to the
// handlers that expect them.
LONG CALLBACK countTrace(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
  if (windowOpen.load()) {
    ++traceCount;
    // OutputDebugStringA passes the length first and the text's address second, hence the check
    // for two parameters before index 1 is read.
    const char* text = record->NumberParameters >= 2
                           ? reinterpret_cast<const char*>(record->ExceptionInformation[1])
                           : nullptr;
    // The exchange lets one thread claim the buffer, so concurrent traces cannot mix their text.
    // At most 255 characters are copied; the last byte keeps its initial zero, so a longer text is
    // cut but still terminated.
    if (text && !firstTraceTaken.exchange(true)) {
      strncpy(firstTraceText, text, sizeof firstTraceText - 1);
    }
  }
  // Ends the search and resumes the tracing thread, inside a window or not, so handlers further
  // down do not see the trace.
  return EXCEPTION_CONTINUE_EXECUTION;
}

template <typename Fn>
void hook(std::vector<std::string>& observed,
          const char* dll,
          const char* name,
          Fn replacement,
          Fn& real) {
  void* previous = patchImport(dll, name, reinterpret_cast<void*>(replacement));
  // Not imported: the name stays out of the observed list.
  if (!previous) return;
  // Must precede the strings built below: they may allocate through the import just replaced, and
  // its wrapper needs the real function.
  real = reinterpret_cast<Fn>(previous);
  observed.push_back(std::string(dll) + "!" + name);
}

}  // namespace

std::vector<std::string> ActivityCounter::install() {
  static std::vector<std::string> observed;
  static bool installed = false;
  if (installed) return observed;
  installed = true;
  hook(observed, "msvcrt.dll", "malloc", countedMalloc, realMalloc);
  hook(observed, "msvcrt.dll", "calloc", countedCalloc, realCalloc);
  hook(observed, "msvcrt.dll", "realloc", countedRealloc, realRealloc);
  hook(observed, "msvcrt.dll", "_strdup", countedStrdup, realStrdup);
  hook(observed, "KERNEL32.dll", "HeapAlloc", countedHeapAlloc, realHeapAlloc);
  hook(observed, "KERNEL32.dll", "HeapReAlloc", countedHeapReAlloc, realHeapReAlloc);
  hook(observed, "KERNEL32.dll", "LocalAlloc", countedLocalAlloc, realLocalAlloc);
  hook(observed, "KERNEL32.dll", "GlobalAlloc", countedGlobalAlloc, realGlobalAlloc);
  hook(observed, "KERNEL32.dll", "VirtualAlloc", countedVirtualAlloc, realVirtualAlloc);
  AddVectoredExceptionHandler(1, countTrace);
  return observed;
}

void ActivityCounter::open(DWORD watchedThreadId) {
  watchedThread = watchedThreadId;
  watchedAllocations = 0;
  otherAllocations = 0;
  traceCount = 0;
  firstTraceText[0] = '\0';
  firstTraceTaken = false;
  // Opened last, so that counting starts from cleared values.
  windowOpen = true;
}

ActivityCounts ActivityCounter::close() {
  // Closed before the result is filled, because copying the trace text into a string may itself
  // allocate.
  windowOpen = false;
  ActivityCounts counts;
  counts.allocationsOnWatchedThread = watchedAllocations;
  counts.allocationsElsewhere = otherAllocations;
  counts.traces = traceCount;
  counts.firstTrace = firstTraceText;
  return counts;
}

}  // namespace bench
