#!/usr/bin/env bash
# The test command: installs what is missing, checks the code's form (scripts/check-format.sh)
# and its locking (scripts/check-locking.sh), builds, builds the Release type of the driver DLLs
# (the shipped and the simulated-device one, in build/x86-release, build/x64-release and
# build/arm64-release), and runs every test under Wine: the 32-bit suite, then the 64-bit one, in
# one private 64-bit prefix under the build tree (named pipes are shared by every process of one
# wineserver, so never both at once), then the ARM64 suite in arm64 Wine under qemu-aarch64 (its
# own prefix and server), then the 32-bit unit tests once more, built to trap on undefined
# behaviour (build/x86-ubsan). A failed step does not stop the others; the run ends with one
# summary of every step, its result and time, and the failed tests by name. Exit status 0 only
# when every step passed.
#
#   scripts/test.sh [--arch x86|x64|arm64|both|all] [TEST SELECTION...] [-- CTEST ARGS...]
#     --arch A          one suite, the 32-bit and 64-bit ones (both), or all three (default)
#     TEST SELECTION    goes to ctest: -R REGEX, -E REGEX, -L LABEL, -LE LABEL, --repeat MODE,
#                       --timeout S, -V, -VV, --stop-on-failure; e.g. scripts/test.sh -R loopback
#     -- CTEST ARGS     the rest goes to ctest as it is
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
quorvex_default_arch=all
quorvex_parse_arch "$@"
set -- "${quorvex_args[@]}"
ctest_args=()
while [ $# -gt 0 ]; do
  case $1 in
    -R | -E | -L | -LE | --repeat | --timeout | --tests-regex | --exclude-regex | --label-regex)
      quorvex_need_value "$1" $# "${2:-}"
      ctest_args+=("$1" "$2"); shift 2 ;;
    -V | -VV | --verbose | --extra-verbose | --stop-on-failure) ctest_args+=("$1"); shift ;;
    --) shift; ctest_args+=("$@"); break ;;
    *) quorvex_usage_error "unknown argument '$1'" ;;
  esac
done
root=$quorvex_root

# A full run peaks at about 11 GB (build trees and Wine prefixes). Short of disk, Wine and the
# linker fail in ways that do not say why, so say it first.
free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((11 * 1024 * 1024)) ]; then
  echo "warning: $((${free_kb:-0} / 1024 / 1024)) GB free in $root; a full test run needs about 11 GB" >&2
fi

# The steps run so far: name, result, seconds, and what failed in it.
step_names=()
step_results=()
step_seconds=()
step_details=()
step_detail=  # set by a step's command: the failed tests, or why it did not run
current_step= # the step that runs now, and since when
current_began=0
run_began=$SECONDS

duration() {
  if [ "$1" -lt 60 ]; then echo "$1 s"; else echo "$(($1 / 60)) min $(($1 % 60)) s"; fi
}

# run_step NAME COMMAND...: one line as the step begins and one as it ends; false when it failed.
run_step() {
  local name=$1 began=$SECONDS status=0 result
  shift
  echo "==> $name"
  step_detail=
  current_step=$name
  current_began=$began
  "$@" || status=$?
  current_step=
  if [ "$status" -eq 0 ]; then result=passed; else result=FAILED; fi
  step_names+=("$name")
  step_results+=("$result")
  step_seconds+=($((SECONDS - began)))
  step_details+=("$step_detail")
  echo "<== $name: $result$([ "$status" -eq 0 ] || echo " (exit status $status)") after" \
    "$(duration $((SECONDS - began)))${step_detail:+; $step_detail}"
  return "$status"
}

# skip_step NAME WHY: a step that could not run counts as failed.
skip_step() {
  echo "==> $1: not run, $2"
  step_names+=("$1")
  step_results+=("not run")
  step_seconds+=(0)
  step_details+=("$2")
}

# The step that a signal (Ctrl-C) ended, then the summary.
interrupted() {
  echo
  if [ -n "$current_step" ]; then
    step_names+=("$current_step")
    step_results+=(interrupted)
    step_seconds+=($((SECONDS - current_began)))
    step_details+=("")
  fi
  skip_step "the steps after it" "interrupted by a signal"
  summary
}

# The summary, last on the screen; exits with the run's status.
summary() {
  local i failed=()
  printf '\n==== scripts/test.sh: summary\n'
  for i in "${!step_names[@]}"; do
    printf '  %-36s %-8s %12s\n' "${step_names[$i]}" "${step_results[$i]}" \
      "$(duration "${step_seconds[$i]}")"
    [ -z "${step_details[$i]}" ] || printf '      %s\n' "${step_details[$i]}"
    [ "${step_results[$i]}" = passed ] || failed+=("${step_names[$i]}")
  done
  if [ ${#failed[@]} -eq 0 ]; then
    printf 'PASSED: all %d steps, in %s\n' "${#step_names[@]}" "$(duration $((SECONDS - run_began)))"
    exit 0
  fi
  printf 'FAILED: %d of %d steps (%s), in %s\n' "${#failed[@]}" "${#step_names[@]}" \
    "$(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')" "$(duration $((SECONDS - run_began)))"
  exit 1
}
trap interrupted INT TERM

# ctest_suite TREE ARCH: the tests of one build tree; step_detail names the failed ones. The ARM64
# suite runs in arm64 Wine, with its own prefix and server for the subshell's life.
ctest_suite() {
  local tree=$1 arch=$2 log status=0
  log=$(mktemp)
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  (cd "$tree" && { [ "$arch" != arm64 ] || quorvex_wine_use_arm64; } &&
    ctest --output-on-failure -j"$(nproc)" "${ctest_args[@]}") 2>&1 | tee "$log" ||
    status=$?
  if [ -s "$tree/Testing/Temporary/LastTestsFailed.log" ]; then
    step_detail="failed: $(cut -d: -f2- "$tree/Testing/Temporary/LastTestsFailed.log" |
      paste -sd, - | sed 's/,/, /g')"
  elif grep -q '^No tests were found' "$log"; then
    step_detail="no test matched"
  fi
  rm -f "$log"
  return "$status"
}

if ! run_step setup "$root/scripts/setup.sh"; then
  summary
fi
run_step format "$root/scripts/check-format.sh" || true
run_step locking "$root/scripts/check-locking.sh" || true

built=()
for arch in "${quorvex_arches[@]}"; do
  if run_step "build $arch" "$root/scripts/build.sh" --arch "$arch"; then built+=("$arch"); fi
done
# The 64-bit suite's registry-view test registers and streams through the 32-bit DLL as well.
if [ "${quorvex_arches[*]}" = x64 ] && [ -z "${QUORVEX_BUILD_DIR:-}" ]; then
  run_step "build x86 driver and probe for x64" \
    "$root/scripts/build.sh" --arch x86 --target QuorvexASIO_sim asioprobe || true
fi
# A packager's build type: a warning that only the optimiser finds fails this, so that every
# build type keeps building (the others share its flags up to -O3).
for arch in "${quorvex_arches[@]}"; do
  run_step "Release DLLs $arch" "$root/scripts/build.sh" --arch "$arch" --type Release \
    --target QuorvexASIO QuorvexASIO_sim || true
done

source "$root/scripts/wine-env.sh"
quorvex_wine_start
for arch in "${quorvex_arches[@]}"; do
  if [[ " ${built[*]} " == *" $arch "* ]]; then
    run_step "suite $arch" ctest_suite "$(quorvex_build_dir "$arch")" "$arch" || true
  else
    skip_step "suite $arch" "its build failed"
  fi
done
# Undefined behaviour ends the test that meets it with an illegal instruction, where it happens.
if [[ " ${quorvex_arches[*]} " == *" x86 "* ]] && [ -z "${QUORVEX_BUILD_DIR:-}" ]; then
  if run_step "build x86-ubsan" "$root/scripts/build.sh" --ubsan; then
    run_step "UBSan x86 unit tests" ctest_suite "$(quorvex_ubsan_dir)" x86 || true
  else
    skip_step "UBSan x86 unit tests" "its build failed"
  fi
fi
summary
