#include "trace_echo.h"

#include <windows.h>

#include <cstring>

#include "console.h"

#ifndef DBG_PRINTEXCEPTION_WIDE_C
#define DBG_PRINTEXCEPTION_WIDE_C 0x4001000AL
#endif

namespace {

constexpr char kPrefix[] = "[trace] ";
constexpr size_t kLongestText = 2048;

// Prints one trace text as a line of its own. Runs on whichever thread traced, possibly the
// driver's audio thread or under the loader lock: it uses the stack and one write only.
void printTrace(const char* text, size_t length) {
  char line[sizeof(kPrefix) + kLongestText + 1];
  size_t used = sizeof(kPrefix) - 1;
  memcpy(line, kPrefix, used);
  length = strnlen(text, length < kLongestText ? length : kLongestText);
  memcpy(line + used, text, length);
  used += length;
  if (used == sizeof(kPrefix) - 1 || line[used - 1] != '\n') line[used++] = '\n';
  sayText(line, static_cast<unsigned>(used));
}

LONG CALLBACK takeDebugString(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    // [0]: the length with the terminating null, [1]: the text.
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text) printTrace(text, static_cast<size_t>(record->ExceptionInformation[0]));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (static_cast<LONG>(record->ExceptionCode) == DBG_PRINTEXCEPTION_WIDE_C &&
      record->NumberParameters >= 4) {
    // [0], [1]: the wide text; [2], [3]: the same text converted to the ANSI code page.
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[3]);
    if (text) printTrace(text, static_cast<size_t>(record->ExceptionInformation[2]));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool echoDriverTrace() { return AddVectoredExceptionHandler(1, takeDebugString) != nullptr; }
