#!/usr/bin/env bash
# What the driver prints (device discovery's and the pipe thread's start lines) reaches a host's
# standard output only where that is a console: a host whose output is a pipe or a file gets
# only its own lines, while the debug trace has the driver's lines in every case. The console is
# a pseudo-terminal that script(1) (util-linux, in every Debian) opens, so the check holds
# without a terminal, as in CI; Wine gives a program whose output is a terminal a console
# (GetFileType says FILE_TYPE_CHAR there, FILE_TYPE_PIPE for a pipe, FILE_TYPE_DISK for a file).
#
# usage: driver_output_end_to_end.sh BUILD_DIR LOADER
set -uo pipefail
usage="usage: driver_output_end_to_end.sh BUILD_DIR LOADER"
build=$(cd "${1:?$usage}" && pwd)
loader=${2:?$usage}
root=$(cd "$(dirname "$0")/.." && pwd)
host=$build/tests/console_host.exe
dll=$build/sim-bin/QuorvexASIO.dll
# The unit tests' prefix and wineserver: the program registers nothing.
source "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QUORVEX_SIM
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

host_lines=$'host line before the driver\nhost line after the driver'
driver_lines=("DeviceName = (" "Opened the device successfully.")

check_trace() {
  local what=$1 file=$2
  for line in "${driver_lines[@]}"; do
    grep -Fq "[trace] $line" "$file" || fail "$what: the trace lacks '$line'"
  done
}

# A file.
"$loader" "$host" "$dll" >"$work/file.txt" 2>"$work/file.err" || fail "file: the host failed"
[ "$(tr -d '\r' <"$work/file.txt")" = "$host_lines" ] ||
  fail "file: the standard output holds more than the host's lines: $(cat -v "$work/file.txt")"
check_trace file "$work/file.err"

# A pipe.
"$loader" "$host" "$dll" 2>"$work/pipe.err" | cat >"$work/pipe.txt"
[ "$(tr -d '\r' <"$work/pipe.txt")" = "$host_lines" ] ||
  fail "pipe: the standard output holds more than the host's lines: $(cat -v "$work/pipe.txt")"
check_trace pipe "$work/pipe.err"

# A console: the driver's lines appear between the host's.
script -qec "\"$loader\" \"$host\" \"$dll\" 2>\"$work/console.err\"" /dev/null </dev/null \
  >"$work/console.raw"
# Wine's console writes terminal control sequences around the text, and moves the cursor for a
# space: the lines are compared without them.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/[\r ]//g' "$work/console.raw" >"$work/console.txt"
for line in "${host_lines%%$'\n'*}" "${driver_lines[@]}" "${host_lines##*$'\n'}"; do
  grep -Fq -- "${line// /}" "$work/console.txt" ||
    fail "console: no '$line' on the console: $(cat -v "$work/console.txt")"
done
check_trace console "$work/console.err"

# No device: the no-device line on the console only, and getErrorMessage says so.
QUORVEX_SIM="interfaces=0" "$loader" "$host" "$dll" 2>"$work/none.err" | cat >"$work/none.txt"
[ "$(tr -d '\r' <"$work/none.txt")" = "$host_lines" ] ||
  fail "no device: the standard output holds more than the host's lines: $(cat -v "$work/none.txt")"
grep -Fq "[trace] Error: No active device interfaces found." "$work/none.err" ||
  fail "no device: the trace lacks the no-device line"
grep -Fq "init failed: No Quorvex device found: " "$work/none.err" ||
  fail "no device: getErrorMessage did not say so: $(grep '^init' "$work/none.err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
