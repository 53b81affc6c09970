#include "bench/quiet_stdout.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace bench {

QuietStdout::QuietStdout() {
  fflush(stdout);
  int nul = _open("NUL", _O_WRONLY);
  if (nul < 0) return;
  saved_ = _dup(1);
  _dup2(nul, 1);
  _close(nul);
}

void QuietStdout::restore() {
  if (saved_ < 0) return;
  fflush(stdout);
  _dup2(saved_, 1);
  _close(saved_);
  saved_ = -1;
}

}  // namespace bench
