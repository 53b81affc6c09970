/*
 * Collects debug output by handling the exception that OutputDebugStringA raises. A TraceCapture
 * registers a process-wide vectored handler, which copies each text and its writer's thread id
 * into two vectors in file-level state. The methods read those vectors under the lock the handler
 * takes, and return copies. As the state is shared, it serves one capture at a time.
 */
#include "support/trace_capture.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "support/srw_lock.h"

namespace {

SrwLock traceLock;
std::vector<std::string>* capturedLines = nullptr;
std::vector<DWORD>* capturedThreads = nullptr;  // the writer of each captured line
PVOID handlerHandle = nullptr;

LONG CALLBACK captureDebugString(EXCEPTION_POINTERS* pointers) {
  EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  std::lock_guard<SrwLock> lock(traceLock);
  if (capturedLines && text) {
    capturedLines->emplace_back(text);
    capturedThreads->push_back(GetCurrentThreadId());
  }
  // Counts the exception as handled: the tracing thread resumes, and handlers further down the
  // list are not called.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

TraceCapture::TraceCapture() {
  std::lock_guard<SrwLock> lock(traceLock);
  capturedLines = new std::vector<std::string>();
  capturedThreads = new std::vector<DWORD>();
  handlerHandle = AddVectoredExceptionHandler(1, captureDebugString);
}

TraceCapture::~TraceCapture() {
  // The handler goes first, so later traces no longer reach it. One already under way takes the
  // lock before the deletion, or after it and then finds null.
  RemoveVectoredExceptionHandler(handlerHandle);
  std::lock_guard<SrwLock> lock(traceLock);
  delete capturedLines;
  capturedLines = nullptr;
  delete capturedThreads;
  capturedThreads = nullptr;
}

std::vector<std::string> TraceCapture::lines() const {
  std::lock_guard<SrwLock> lock(traceLock);
  return *capturedLines;
}

std::vector<std::string> TraceCapture::linesOfThread(DWORD threadId) const {
  std::lock_guard<SrwLock> lock(traceLock);
  std::vector<std::string> lines;
  for (size_t i = 0; i < capturedLines->size(); ++i) {
    // Both vectors grow and clear together under the lock, so index i names the same line in each.
    if ((*capturedThreads)[i] == threadId) lines.push_back((*capturedLines)[i]);
  }
  return lines;
}

void TraceCapture::clear() {
  std::lock_guard<SrwLock> lock(traceLock);
  capturedLines->clear();
  capturedThreads->clear();
}

int TraceCapture::count(const std::string& text) const {
  std::lock_guard<SrwLock> lock(traceLock);
  return static_cast<int>(std::count(capturedLines->begin(), capturedLines->end(), text));
}
