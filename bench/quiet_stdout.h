// Device discovery prints to standard output each time the driver opens the device (every
// start, stop and createBuffers). A host without a console loses those lines at no cost; the
// benchmark keeps them off its table while it measures by pointing standard output at a
// temporary file, and puts it back for the table. (Not at NUL: under Wine each write to NUL
// takes about a millisecond, which would be measured as the driver's.)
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
  int file_ = -1;
};

}  // namespace bench
