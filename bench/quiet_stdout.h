// Device discovery prints to standard output each time the driver opens the device (every
// start, stop and createBuffers). A host with no console loses those lines at once; the
// benchmark does the same while it measures, by pointing standard output at NUL, and puts it
// back for its table.
#pragma once

namespace bench {

class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout() { restore(); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

  void restore();

 private:
  int saved_ = -1;
};

}  // namespace bench
