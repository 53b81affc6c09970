// Captures what the process writes to its standard output stream, by pointing the C runtime's
// descriptor 1 at a temporary file for the capture's lifetime.
#pragma once

#include <string>

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written since construction or the last clear.
  std::string text();
  void clear();

 private:
  int savedDescriptor_ = -1;
  int fileDescriptor_ = -1;
  long consumed_ = 0;
};
