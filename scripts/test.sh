#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test under 32-bit Wine in
# a private prefix under the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/wine-env.sh"
quorvex_wine_start
cd "$QUORVEX_BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
