#!/usr/bin/env bash
# The test command: installs what is missing, checks the code's form (scripts/check-format.sh)
# and its locking (scripts/check-locking.sh), builds, and runs every test under Wine in a private
# 64-bit prefix under the build tree: the 32-bit suite, then the 64-bit one, in the same prefix
# (named pipes are shared by every process of one wineserver, so never both at once), then the
# ARM64 suite in arm64 Wine under qemu-aarch64 (its own prefix and server), then the 32-bit unit
# tests once more, built to trap on undefined behaviour (build/x86-ubsan). A failed check fails
# the run after the tests.
#
#   scripts/test.sh [--arch x86|x64|arm64|both|all] [CTEST ARGS...]   (default all)
#     e.g. scripts/test.sh -R loopback
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_default_arch=all
quorvex_parse_arch "$@"
# A full run peaks at about 11 GB (build trees and Wine prefixes). Short of disk, Wine and the
# linker fail in ways that do not say why, so say it first.
free_kb=$(df -Pk "$quorvex_root" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((11 * 1024 * 1024)) ]; then
  echo "warning: $((${free_kb:-0} / 1024 / 1024)) GB free in $quorvex_root; a full test run needs about 11 GB" >&2
fi
"$quorvex_root/scripts/setup.sh"
status=0
"$quorvex_root/scripts/check-format.sh" || status=1
"$quorvex_root/scripts/check-locking.sh" || status=1
"$quorvex_root/scripts/build.sh" --arch "$(quorvex_arch_argument)"
# The 64-bit suite's registry-view test registers and streams through the 32-bit DLL as well.
if [ "${quorvex_arches[*]}" = x64 ] && [ -z "${QUORVEX_BUILD_DIR:-}" ]; then
  "$quorvex_root/scripts/build.sh" --arch x86 --target QuorvexASIO_sim asioprobe
fi
source "$quorvex_root/scripts/wine-env.sh"
quorvex_wine_start
for arch in "${quorvex_arches[@]}"; do
  echo "== $arch suite"
  (cd "$(quorvex_build_dir "$arch")" && { [ "$arch" != arm64 ] || quorvex_wine_use_arm64; } &&
    ctest --output-on-failure -j"$(nproc)" "${quorvex_args[@]}") ||
    status=1
done
# Undefined behaviour ends the test that meets it with an illegal instruction, where it happens.
if [[ " ${quorvex_arches[*]} " == *" x86 "* ]] && [ -z "${QUORVEX_BUILD_DIR:-}" ]; then
  echo "== x86 unit tests, trapping on undefined behaviour"
  "$quorvex_root/scripts/build.sh" --ubsan
  (cd "$(quorvex_ubsan_dir)" && ctest --output-on-failure -j"$(nproc)" "${quorvex_args[@]}") ||
    status=1
fi
exit "$status"
