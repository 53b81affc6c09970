#!/usr/bin/env bash
# The scripts' command lines: each answers --help and -h with its usage and exit status 0, and
# refuses an unknown argument, an option without its value or a malformed value with a message
# and exit status 2, all before it does anything. "Anything" is checked: the commands that the
# scripts install, build, check or run with (apt-get, dpkg, cmake, ctest, clang, wine, ...) are
# replaced by stubs that note their call, and the build root is an empty folder that must stay
# empty.
#
# usage: scripts_usage.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/stubs" "$work/build-root"
calls=$work/calls
for command in apt-get dpkg dpkg-query cmake ctest make clang clang++ clang-format wine wine64 \
  wineserver wineboot winepath lscpu makensis osslsigncode zip; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$command" "$calls" >"$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done
export PATH=$work/stubs:$PATH
export QUORVEX_BUILD_ROOT=$work/build-root
unset QUORVEX_BUILD_DIR

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS WHAT SCRIPT ARGS...: the script's exit status, and that it did nothing.
expect() {
  local status=$1 what=$2 script=$3
  shift 3
  local out=$work/out err=$work/err actual=0
  rm -f "$calls"
  (cd "$work" && "$root/scripts/$script" "$@") >"$out" 2>"$err" </dev/null || actual=$?
  local shown="scripts/$script $*"
  if [ "$actual" -ne "$status" ]; then
    fail "$shown: exit status $actual, expected $status; stdout: $(head -c 300 "$out"); stderr: $(head -c 300 "$err")"
  fi
  if [ -s "$calls" ]; then fail "$shown ran: $(paste -sd ';' "$calls")"; fi
  if [ -n "$(ls -A "$QUORVEX_BUILD_ROOT")" ]; then
    fail "$shown made: $(ls -A "$QUORVEX_BUILD_ROOT" | paste -sd ' ')"
    rm -rf "${QUORVEX_BUILD_ROOT:?}"/*
  fi
  case $what in
    usage)
      grep -q "scripts/$script" "$out" || fail "$shown: no usage line in its output: $(head -c 300 "$out")"
      [ ! -s "$err" ] || fail "$shown: wrote to stderr: $(head -c 300 "$err")" ;;
    refused)
      [ -s "$err" ] || fail "$shown: refused without a word on stderr"
      # The message names what was wrong, and no shell error stands in for it.
      if grep -qE 'unbound variable|syntax error|command not found' "$err"; then
        fail "$shown: $(head -c 300 "$err")"
      fi ;;
  esac
}

scripts=(test.sh build.sh demo.sh soak.sh bench.sh package.sh setup.sh check-format.sh
  check-locking.sh report-screenshot.sh)
for script in "${scripts[@]}"; do
  expect 0 usage "$script" --help
  expect 0 usage "$script" -h
  expect 2 refused "$script" --frobnicate
  expect 2 refused "$script" --arch
done

# Missing and malformed values, and arguments a script does not take.
while read -r script args; do
  # shellcheck disable=SC2086 # the arguments are words
  expect 2 refused "$script" $args
done <<CASES
test.sh -R
test.sh --arch x86 -E
test.sh --arch arm32
test.sh extra
build.sh --target
build.sh --type
build.sh --type Fast
build.sh -j 0
build.sh --ubsan --type Release
demo.sh extra
demo.sh --seconds
demo.sh --recover --frobnicate
report-screenshot.sh a.png b.png
soak.sh abc
soak.sh 0.5
soak.sh 0
soak.sh 1 2
bench.sh --json
bench.sh --json --quick
bench.sh --long-seconds
bench.sh --long-seconds 0.5
bench.sh --report
bench.sh --quick --json $root/bench/results.json
bench.sh --arch x64 --quick --json $root/bench/results.json
package.sh --sign
package.sh --timestamp http://timestamp.example.com
setup.sh extra
check-format.sh extra
check-locking.sh extra
CASES
QUORVEX_SOAK_SEED=abc expect 2 refused soak.sh 1

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all scripts answered --help and refused bad arguments, without doing anything"
