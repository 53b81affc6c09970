#!/usr/bin/env bash
# The soak suite for a chosen time: randomized hosts on two threads over a failing device and a
# misbehaving panel, seed after seed, then the create-stream-release and hardware-stop cycles at
# full length. Prints, per seed and in total, the operations, faults injected and buffer switches
# it went through; fails on the first fault, naming the seed that repeats it.
#
#   scripts/soak.sh [--arch x86|x64|both] [minutes]
#                                default 10 minutes of randomized runs for each architecture,
#                                the 32-bit build first
#   QUORVEX_SOAK_SEED=<n>        first seed (default: the clock)
#   QUORVEX_SOAK_CYCLES=<n>      cycles of each cycle test (default 1000)
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_parse_arch "$@"
# The ARM64 build runs here only under emulation, whose timing says nothing of the driver's.
if [[ " ${quorvex_arches[*]} " == *" arm64 "* ]]; then
  echo "soak.sh: --arch x86, x64 or both: the ARM64 build runs here only under emulation" >&2
  exit 2
fi
root=$quorvex_root
minutes=${quorvex_args[0]:-10}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --arch "$(quorvex_arch_argument)" --target soak_test
source "$root/scripts/wine-env.sh"
quorvex_wine_start
export QUORVEX_SOAK_SECONDS=$((minutes * 60))
export QUORVEX_SOAK_CYCLES=${QUORVEX_SOAK_CYCLES:-1000}
status=0
for arch in "${quorvex_arches[@]}"; do
  begin=$(date +%s)
  result=0
  "$(quorvex_wine_loader "$arch")" "$(quorvex_build_dir "$arch")/tests/soak_test.exe" || result=$?
  echo "soak $arch: $(($(date +%s) - begin)) s, exit status $result"
  [ "$result" -eq 0 ] || status=$result
done
exit "$status"
