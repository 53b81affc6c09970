#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test under Wine in a
# private 64-bit prefix under the build tree: the 32-bit suite, then the 64-bit one, in the same
# prefix (named pipes are shared by every process of one wineserver, so never both at once).
#
#   scripts/test.sh [--arch x86|x64|both] [CTEST ARGS...]   e.g. scripts/test.sh -R loopback
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_parse_arch "$@"
"$quorvex_root/scripts/setup.sh"
"$quorvex_root/scripts/build.sh" --arch "$(quorvex_arch_argument)"
source "$quorvex_root/scripts/wine-env.sh"
quorvex_wine_start
status=0
for arch in "${quorvex_arches[@]}"; do
  echo "== $arch suite"
  (cd "$(quorvex_build_dir "$arch")" && ctest --output-on-failure -j"$(nproc)" "${quorvex_args[@]}") ||
    status=1
done
exit "$status"
