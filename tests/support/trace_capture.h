// Captures the driver's trace lines in-process: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C, which a vectored exception handler sees before any debugger would.
// Device discovery's and the pipe thread's start lines, which a console sees as well
// (consoleMessage), are kept apart from the operations' trace lines: consoleLines() has them.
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
  // Discovery's and the pipe thread's start lines since construction or the last clear.
  std::vector<std::string> consoleLines() const;
  void clear();
  // Number of captured lines equal to text.
  int count(const std::string& text) const;
};
