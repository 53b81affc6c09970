// Captures the driver's trace lines in-process: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C, which a vectored exception handler sees before any debugger would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Every text handed to OutputDebugStringA since construction or the last clear, in order.
  std::vector<std::string> lines() const;
  // The same, only those written on the given thread.
  std::vector<std::string> linesOfThread(DWORD threadId) const;
  void clear();
  // Number of captured lines equal to text.
  int count(const std::string& text) const;
};
