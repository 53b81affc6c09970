#!/usr/bin/env bash
# Configures and builds the driver, its tools and its tests with the mingw-w64 i686 toolchain.
# Arguments go to "cmake --build", e.g. --target asioprobe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
