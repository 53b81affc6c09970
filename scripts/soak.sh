#!/usr/bin/env bash
# The soak suite for a chosen time: randomized hosts on two threads over a failing device and a
# misbehaving panel, seed after seed, then the create-stream-release and hardware-stop cycles at
# full length. Prints, per seed and in total, the operations, faults injected and buffer switches
# it went through; fails on the first fault, naming the seed that repeats it.
#
#   scripts/soak.sh [minutes]    default 10 minutes of randomized runs
#   QUORVEX_SOAK_SEED=<n>        first seed (default: the clock)
#   QUORVEX_SOAK_CYCLES=<n>      cycles of each cycle test (default 1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/wine-env.sh"
quorvex_wine_start
export QUORVEX_SOAK_SECONDS=$((minutes * 60))
export QUORVEX_SOAK_CYCLES=${QUORVEX_SOAK_CYCLES:-1000}
begin=$(date +%s)
status=0
wine "$QUORVEX_BUILD_DIR/tests/soak_test.exe" || status=$?
echo "soak: $(( $(date +%s) - begin )) s, exit status $status"
exit "$status"
