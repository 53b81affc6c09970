#!/usr/bin/env bash
# The benchmark: builds it, runs it under Wine against the simulated hardware, prints one table
# of what the driver costs a host (each figure beside its baseline and target), writes the same
# figures as JSON and says which targets are met. A full run takes about three minutes. Never
# part of CI: figures depend on the machine.
#
#   scripts/bench.sh [--quick] [--long-seconds S] [--json PATH]
#     --quick           a smoke run (about 15 s): few samples, a 5 s long run
#     --long-seconds S  length of the long run at 32 frames (default 60)
#     --json PATH       where the JSON goes (default bench/results.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

json=$root/bench/results.json
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --json) json=$2; shift 2 ;;
    --quick) args+=(--quick); shift ;;
    --long-seconds) args+=(--long-seconds "$2"); shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$(dirname "$json")"
json=$(cd "$(dirname "$json")" && pwd)/$(basename "$json")

"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" >&2
source "$root/scripts/wine-env.sh"
quorvex_wine_start

model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
host="${model:-unknown processor}, nproc $(nproc), $(uname -sr)"
cd "$QUORVEX_BUILD_DIR/bench"
wine quorvex_bench.exe --json "$(winepath -w "$json")" --host "$host" "${args[@]}"
