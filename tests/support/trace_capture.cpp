/*
 * Collects the text that debug output raises in this process. A vectored exception handler
 * receives it on the writing thread, sorts it by its beginning into console lines or trace lines,
 * and ends the search for further handlers. Such a handler gets no context argument, so the
 * buffers are globals behind one lock, which the handler and the methods share. That allows one
 * TraceCapture at a time, and the buffers live exactly as long as it does.
 */
#include "support/trace_capture.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "support/srw_lock.h"

namespace {

SrwLock traceLock;
std::vector<std::string>* capturedLines = nullptr;
std::vector<DWORD>* capturedThreads = nullptr;  // the writer of each captured line
std::vector<std::string>* capturedConsoleLines = nullptr;
PVOID handlerHandle = nullptr;

// The beginnings of every line that device discovery and the pipe thread's start write.
bool isConsoleLine(const char* text) {
  static const char* const kBeginnings[] = {
      "DeviceName = (",
      "Opened the device successfully.",
      "Failed to open the device, error - ",
      "Error: No active device interfaces found.",
      "Error allocating memory for device interface list.",
      "Warning: More than one device interface instance found.",
      "Error: StringCchCopy failed",
      "Thread created successfully. Thread ID: ",
      "Failed to create thread. Error: ",
  };
  // Compares beginnings alone, since the ends vary: "Thread created successfully. Thread ID: 42"
  // matches on the text before the number.
  for (const char* beginning : kBeginnings) {
    if (strncmp(text, beginning, strlen(beginning)) == 0) return true;
  }
  // "Error 0x%x retrieving device interface list size.\n" and "... list.\n".
  return strncmp(text, "Error 0x", 8) == 0 && strstr(text, " retrieving device interface list");
}

LONG CALLBACK captureDebugString(EXCEPTION_POINTERS* pointers) {
  EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // This exception carries the text's length as parameter 0 and its address as parameter 1, hence
  // the check for two. Other exceptions go on to the next handler.
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  std::lock_guard<SrwLock> lock(traceLock);
  if (capturedLines && text && isConsoleLine(text)) {
    capturedConsoleLines->emplace_back(text);
  } else if (capturedLines && text) {
    // Both vectors grow together under the lock, so one index finds a line and its writer in
    // linesOfThread. Console lines enter neither.
    capturedLines->emplace_back(text);
    capturedThreads->push_back(GetCurrentThreadId());
  }
  // Marks the exception as handled, so OutputDebugStringA simply returns to its caller.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

TraceCapture::TraceCapture() {
  std::lock_guard<SrwLock> lock(traceLock);
  capturedLines = new std::vector<std::string>();
  capturedThreads = new std::vector<DWORD>();
  capturedConsoleLines = new std::vector<std::string>();
  // The 1 puts the handler at the front of the chain. The buffers have to exist before it can run.
  handlerHandle = AddVectoredExceptionHandler(1, captureDebugString);
}

TraceCapture::~TraceCapture() {
  // Has to precede the deletes: no new call can start afterwards, and one still waiting for the
  // lock finds capturedLines null and stores nothing.
  RemoveVectoredExceptionHandler(handlerHandle);
  std::lock_guard<SrwLock> lock(traceLock);
  delete capturedLines;
  capturedLines = nullptr;
  delete capturedThreads;
  capturedThreads = nullptr;
  delete capturedConsoleLines;
  capturedConsoleLines = nullptr;
}

std::vector<std::string> TraceCapture::lines() const {
  std::lock_guard<SrwLock> lock(traceLock);
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // tracing.
  return *capturedLines;
}

std::vector<std::string> TraceCapture::linesOfThread(DWORD threadId) const {
  std::lock_guard<SrwLock> lock(traceLock);
  std::vector<std::string> lines;
  for (size_t i = 0; i < capturedLines->size(); ++i) {
    if ((*capturedThreads)[i] == threadId) lines.push_back((*capturedLines)[i]);
  }
  return lines;
}

void TraceCapture::clear() {
  std::lock_guard<SrwLock> lock(traceLock);
  capturedLines->clear();
  capturedThreads->clear();
  capturedConsoleLines->clear();
}

std::vector<std::string> TraceCapture::consoleLines() const {
  std::lock_guard<SrwLock> lock(traceLock);
  return *capturedConsoleLines;
}

// Compares whole lines: one captured with its "\n" matches only a text that ends in "\n" too.
int TraceCapture::count(const std::string& text) const {
  std::lock_guard<SrwLock> lock(traceLock);
  return static_cast<int>(std::count(capturedLines->begin(), capturedLines->end(), text));
}
