#!/usr/bin/env bash
# Configures and builds the driver, its tools and its tests with the mingw-w64 toolchains: the
# 32-bit build in build/x86, the 64-bit one in build/x64.
#
#   scripts/build.sh [--arch x86|x64|both] [ARGS...]
#     ARGS go to "cmake --build", e.g. --target asioprobe.
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_parse_arch "$@"
for arch in "${quorvex_arches[@]}"; do
  build=$(quorvex_build_dir "$arch")
  cmake -S "$quorvex_root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(quorvex_toolchain "$arch")" >/dev/null
  cmake --build "$build" -j"$(nproc)" "${quorvex_args[@]}"
done
