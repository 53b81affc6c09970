#!/usr/bin/env bash
# Configures and builds the driver, its tools and its tests with the mingw-w64 toolchains: the
# 32-bit build in build/x86, the 64-bit one in build/x64.
#
#   scripts/build.sh [--arch x86|x64|both] [ARGS...]
#     ARGS go to "cmake --build", e.g. --target asioprobe.
#   scripts/build.sh --ubsan [ARGS...]
#     the 32-bit build that traps on undefined behaviour (QUORVEX_UBSAN), in build/x86-ubsan,
#     without the shell tests: the test command runs its unit tests.
set -euo pipefail
source "$(dirname "$0")/arch.sh"
if [ "${1:-}" = --ubsan ]; then
  shift
  build=$(quorvex_ubsan_dir)
  cmake -S "$quorvex_root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(quorvex_toolchain x86)" \
    -DQUORVEX_UBSAN=ON -DQUORVEX_E2E_PROBE=OFF >/dev/null
  exec cmake --build "$build" -j"$(nproc)" "$@"
fi
quorvex_parse_arch "$@"
for arch in "${quorvex_arches[@]}"; do
  build=$(quorvex_build_dir "$arch")
  cmake -S "$quorvex_root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(quorvex_toolchain "$arch")" >/dev/null
  cmake --build "$build" -j"$(nproc)" "${quorvex_args[@]}"
done
