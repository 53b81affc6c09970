#!/usr/bin/env bash
# The soak suite for a chosen time: randomized hosts on two threads over a failing device and a
# misbehaving panel, seed after seed, then the create-stream-release and hardware-stop cycles at
# full length. Prints, per seed and in total, the operations, faults injected and buffer switches
# it went through, and a line of progress (time, operations, faults injected) every 10 s on a
# terminal and every minute into a pipe; fails on the first fault, naming the seed that repeats
# it. A seed's run finishes its driver objects, so a run can last a few minutes beyond its time.
#
#   scripts/soak.sh [--arch x86|x64|both] [MINUTES]
#     --arch A               the 32-bit build, the 64-bit one, or both one after the other
#                            (default, the 32-bit build first)
#     MINUTES                of randomized runs for each architecture, a whole number (default 10)
#   QUORVEX_SOAK_SEED=<n>    first seed (default: the clock)
#   QUORVEX_SOAK_CYCLES=<n>  cycles of each cycle test (default 1000)
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
quorvex_parse_arch "$@"
# The ARM64 build runs here only under emulation, whose timing says nothing of the driver's.
if [[ " ${quorvex_arches[*]} " == *" arm64 "* ]]; then
  echo "soak.sh: --arch x86, x64 or both: the ARM64 build runs here only under emulation" >&2
  exit 2
fi
root=$quorvex_root
minutes=10
if [ ${#quorvex_args[@]} -gt 1 ]; then
  quorvex_usage_error "one number of minutes, not '${quorvex_args[*]}'"
elif [ ${#quorvex_args[@]} -eq 1 ]; then
  [[ ${quorvex_args[0]} != -* ]] || quorvex_usage_error "unknown argument '${quorvex_args[0]}'"
  minutes=${quorvex_args[0]}
  quorvex_need_count MINUTES "$minutes"
fi
for variable in QUORVEX_SOAK_SEED QUORVEX_SOAK_CYCLES; do
  value=${!variable:-}
  [ -z "$value" ] || [[ $value =~ ^[0-9]+$ ]] ||
    quorvex_usage_error "$variable takes a whole number, not '$value'"
done

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --arch "$(quorvex_arch_argument)" --target soak_test
source "$root/scripts/wine-env.sh"
quorvex_wine_start
export QUORVEX_SOAK_SECONDS=$((minutes * 60))
export QUORVEX_SOAK_CYCLES=${QUORVEX_SOAK_CYCLES:-1000}
status=0
for arch in "${quorvex_arches[@]}"; do
  echo "== soak $arch: $minutes min of randomized runs, then $QUORVEX_SOAK_CYCLES cycles of each cycle test"
  begin=$(date +%s)
  result=0
  "$(quorvex_wine_loader "$arch")" "$(quorvex_build_dir "$arch")/tests/soak_test.exe" || result=$?
  echo "soak $arch: $(($(date +%s) - begin)) s, exit status $result"
  [ "$result" -eq 0 ] || status=$result
done
exit "$status"
