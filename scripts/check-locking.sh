#!/usr/bin/env bash
# The compile-only check of the driver's locking: clang's thread-safety analysis over every .cpp
# of src/, for both mingw-w64 triples, against the mingw-w64 headers and the C++ headers of the
# installed mingw gcc (posix variant), with the defines of the build. Nothing is compiled into
# objects; a lock taken or a guarded field touched against its annotations
# (src/common/thread_annotations.h) fails the check.
#
#   scripts/check-locking.sh   (no arguments)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/usage.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
[ $# -eq 0 ] || quorvex_usage_error "unknown argument '$1'"
cd "$root"

resource_dir=$(clang -print-resource-dir)
status=0
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  # The posix variant says "12-posix", the name of its folder.
  gcc_version=$("$triple-g++-posix" -dumpversion)
  cxx_headers=/usr/lib/gcc/$triple/$gcc_version/include/c++
  # -Wthread-safety-beta checks the stated lock order (ACQUIRED_BEFORE, ACQUIRED_AFTER) too,
  # wherever one function's code shows two locks nesting.
  flags=(--target="$triple" -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror
    -nostdinc -isystem "$cxx_headers" -isystem "$cxx_headers/$triple"
    -isystem "$cxx_headers/backward" -isystem "$resource_dir/include"
    -isystem "/usr/$triple/include"
    -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -Isrc -I.)
  # One clang per file, as many at once as there are processors.
  if ! find src -name '*.cpp' -print0 | sort -z | xargs -0 -P "$(nproc)" -n 1 clang++ "${flags[@]}"; then
    echo "check-locking: the thread-safety analysis failed for $triple" >&2
    status=1
  else
    echo "check-locking: $triple: the thread-safety analysis passed for src/"
  fi
done
exit "$status"
