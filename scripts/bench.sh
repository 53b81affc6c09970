#!/usr/bin/env bash
# The benchmark: builds it, runs it under Wine against the simulated hardware, prints one table
# of what the driver costs a host (each figure beside its baseline and target), writes the same
# figures as JSON and says which targets are met. A full run takes about three minutes. Never
# part of CI: figures depend on the machine.
#
#   scripts/bench.sh [--arch x86|x64|both] [--quick] [--long-seconds S] [--json PATH]
#                    [--report FILE.html]
#     --arch A          the 32-bit build, the 64-bit one, or both one after the other (default)
#     --quick           a smoke run (about 15 s): few samples, a 5 s long run; its results go
#                       to build/bench/quick-results.json (and quick-results-x64.json), never
#                       over the committed full results
#     --long-seconds S  length of the long run at 32 frames, whole seconds (default 60)
#     --json PATH       where the JSON goes (default bench/results.json for x86,
#                       bench/results-x64.json for x64; with both, -x64 goes before the
#                       extension of the x64 file)
#     --report FILE     also draw the results of the architectures run as one self-contained
#                       HTML page: the targets, the switch latency's distributions beside the
#                       bare loop's, and the long run's missed halves
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
quorvex_parse_arch "$@"
# The ARM64 build runs here only under emulation, whose timing says nothing of the driver's.
if [[ " ${quorvex_arches[*]} " == *" arm64 "* ]]; then
  echo "bench.sh: --arch x86, x64 or both: the ARM64 build runs here only under emulation" >&2
  exit 2
fi
set -- "${quorvex_args[@]}"
root=$quorvex_root

json=
quick=false
report=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --json) quorvex_need_value "$1" $# "${2:-}"; json=$2; shift 2 ;;
    --quick) quick=true; args+=(--quick); shift ;;
    --long-seconds)
      quorvex_need_value "$1" $# "${2:-}"
      quorvex_need_count "$1" "$2"
      args+=(--long-seconds "$2"); shift 2 ;;
    --report) quorvex_need_value "$1" $# "${2:-}"; report=$2; shift 2 ;;
    *) quorvex_usage_error "unknown argument '$1'" ;;
  esac
done
# absolute PATH: the path from the root, whether its folder exists yet or not.
absolute() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}
committed=("$root/bench/results.json" "$root/bench/results-x64.json")
if [ -z "$json" ]; then
  if $quick; then json=$QUORVEX_BUILD_ROOT/bench/quick-results.json; else json=${committed[0]}; fi
fi
json=$(absolute "$json")
if $quick; then
  for out in "$json" "${json%.json}-x64.json"; do
    for file in "${committed[@]}"; do
      if [ "$(realpath -m "$out")" = "$(realpath -m "$file")" ]; then
        quorvex_usage_error "a --quick run does not write over the full results in ${file#"$root"/}"
      fi
    done
  done
fi
[ -z "$report" ] || report=$(absolute "$report")
mkdir -p "$(dirname "$json")"
[ -z "$report" ] || mkdir -p "$(dirname "$report")"

"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" --arch "$(quorvex_arch_argument)" --target quorvex_bench >&2
source "$root/scripts/wine-env.sh"
quorvex_wine_start

model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
host="${model:-unknown processor}, nproc $(nproc), $(uname -sr)"
results=()
for arch in "${quorvex_arches[@]}"; do
  out=$json
  [ "$arch" = x64 ] && out=${json%.json}-x64.json
  echo "== $arch benchmark" >&2
  (cd "$(quorvex_build_dir "$arch")/bench" &&
    "$(quorvex_wine_loader "$arch")" quorvex_bench.exe --json "$(winepath -w "$out")" \
      --host "$host, $arch" "${args[@]}")
  results+=("$(winepath -w "$out")")
done
if [ -n "$report" ]; then
  # Any build draws both architectures' results: the last one run.
  (cd "$(quorvex_build_dir "$arch")/bench" &&
    "$(quorvex_wine_loader "$arch")" quorvex_bench.exe --report "$(winepath -w "$report")" \
      "${results[@]}")
  echo "report: $report" >&2
fi
