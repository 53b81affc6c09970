// Captures the driver's trace lines in-process: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C, which a vectored exception handler sees before any debugger would.
#pragma once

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
  void clear();
  // Number of captured lines equal to text.
  int count(const std::string& text) const;
  // The captured lines that this thread wrote, in order.
  std::vector<std::string> linesOfThread(unsigned long threadId) const;
};
