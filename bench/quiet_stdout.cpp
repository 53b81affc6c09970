/*
 * Swaps descriptor 1 for a temporary file on construction and swaps the saved copy back in
 * restore(), which does nothing when the swap never happened or is already undone.
 */
#include "bench/quiet_stdout.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

namespace bench {

QuietStdout::QuietStdout() {
  char directory[MAX_PATH];
  char path[MAX_PATH];
  if (!GetTempPathA(sizeof directory, directory) || !GetTempFileNameA(directory, "qvb", 0, path)) {
    return;
  }
  // Deleted when closed.
  file_ = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
  if (file_ < 0) return;
  // Text buffered so far must reach the real output before the descriptor changes.
  fflush(stdout);
  saved_ = _dup(1);
  _dup2(file_, 1);
}

void QuietStdout::restore() {
  if (saved_ < 0) return;
  fflush(stdout);
  _dup2(saved_, 1);
  _close(saved_);
  _close(file_);
  saved_ = file_ = -1;
}

}  // namespace bench
