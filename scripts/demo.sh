#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the simulated-device driver and
# asioprobe for both architectures, registers each DLL in a private 64-bit Wine prefix with the
# regsvr32 of its own architecture (the 32-bit DLL in the 32-bit registry view, the 64-bit DLL in
# the 64-bit one), and lets a probe of the same architecture find it, show what it offers and
# stream through it, writing the stream's report (one self-contained HTML page) for each
# architecture: build/demo-stream-x86.html and build/demo-stream-x64.html.
#
#   scripts/demo.sh [--arch x86|x64|arm64|both|all] [STREAM OPTIONS]   (default both, the
#     32-bit driver first; STREAM OPTIONS, e.g. --recover, go to asioprobe stream)
#
# The ARM64 driver runs in arm64 Wine under qemu-aarch64, in a prefix of its own
# (build/demo-prefix-arm64), with the ARM64 probe.
#
# QUORVEX_SIM sets up the simulated device, e.g. QUORVEX_SIM="pid=1;outputs=12" or
# QUORVEX_SIM="stopafter=500" (see sim/sim_configuration.h). A command that fails (a stream that
# lost halves on a busy machine: asioprobe's exit status 10) is named with its exit status, the
# demo goes on, and it ends by listing what failed, with exit status 1.
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
quorvex_parse_arch "$@"
# The stream options asioprobe takes, checked here so that a bad one stops the demo before it
# builds anything.
stream_options=()
set -- "${quorvex_args[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --seconds | --buffer | --rate | --channels)
      quorvex_need_value "$1" $# "${2:-}"
      stream_options+=("$1" "$2"); shift 2 ;;
    --recover | --loopback | --no-time-info | --trace) stream_options+=("$1"); shift ;;
    *) quorvex_usage_error "unknown argument '$1'" ;;
  esac
done
root=$quorvex_root

"$root/scripts/setup.sh"
for arch in "${quorvex_arches[@]}"; do
  printf '\n=== Building the %s simulated-device driver and probe (%s)\n' "$arch" \
    "$(quorvex_build_dir "$arch")"
  "$root/scripts/build.sh" --arch "$arch" --target QuorvexASIO_sim asioprobe
done

# A prefix of the demo's own, apart from the tests' prefix.
export WINEPREFIX=$QUORVEX_BUILD_ROOT/demo-prefix
source "$root/scripts/wine-env.sh"
quorvex_wine_start

show() {
  printf '\n$ %s\n' "$*"
}

# What failed, a line each: the ARM64 part runs in a subshell (it has a Wine of its own), so the
# lines go through a file.
failed_list=$QUORVEX_BUILD_ROOT/demo-failed.txt
: >"$failed_list"

# run WHAT COMMAND...: the command; when it fails, its exit status is said and noted.
run() {
  local what=$1 status=0
  shift
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    printf '(%s: exit status %d)\n' "$what" "$status"
    echo "$what: exit status $status" >>"$failed_list"
  fi
  return "$status"
}

# demo_arch ARCH: one architecture's registration, listing, info and stream, in a subshell.
demo_arch() (
  local arch=$1 build shown loader sim_dll probe report windows_report
  build=$(quorvex_build_dir "$arch")
  shown=${build#"$root"/}
  loader=$(quorvex_wine_loader "$arch")
  sim_dll=$build/sim-bin/QuorvexASIO.dll
  probe=$build/bin/asioprobe.exe
  report=$QUORVEX_BUILD_ROOT/demo-stream-$arch.html
  case $arch in
    x86) printf '\n=== The 32-bit driver, registered in the 32-bit view, with the 32-bit probe\n' ;;
    x64) printf '\n=== The 64-bit driver, registered in the 64-bit view, with the 64-bit probe\n' ;;
    arm64)
      printf '\n=== The ARM64 driver, in arm64 Wine under qemu-aarch64, with the ARM64 probe\n'
      QUORVEX_ARM64_WINEPREFIX=$QUORVEX_BUILD_ROOT/demo-prefix-arm64 quorvex_wine_use_arm64 ;;
  esac

  show "$loader" regsvr32 /s "$shown/sim-bin/QuorvexASIO.dll"
  # Without its registration the probe finds no driver: on to the next architecture.
  run "$arch regsvr32" "$loader" regsvr32 /s "$sim_dll" || return 0

  show "$shown/bin/asioprobe" list --all-views
  run "$arch asioprobe list" "$loader" "$probe" list --all-views || true

  show "$shown/bin/asioprobe" info
  run "$arch asioprobe info" "$loader" "$probe" info || true

  rm -f "$report"
  windows_report=$("$loader" winepath -w "$report" | tr -d '\r')
  show "$shown/bin/asioprobe" stream --seconds 5 "${stream_options[@]}" --report "$windows_report"
  run "$arch asioprobe stream" "$loader" "$probe" stream --seconds 5 "${stream_options[@]}" \
    --report "$windows_report" || true
)

reports=()
for arch in "${quorvex_arches[@]}"; do
  demo_arch "$arch"
  report=$QUORVEX_BUILD_ROOT/demo-stream-$arch.html
  [ ! -f "$report" ] || reports+=("$report")
done

if [ ${#reports[@]} -gt 0 ]; then
  printf '\nThe streams'"'"' reports, to open in a browser:\n'
  printf '  %s\n' "${reports[@]}"
fi

# As printed, each runs quietly: without WINEDEBUG, Wine prints its own err: lines.
printf '\nThe drivers stay registered in %s. To try more:\n' "$WINEPREFIX"
for arch in "${quorvex_arches[@]}"; do
  if [ "$arch" = arm64 ]; then
    printf '  (source scripts/wine-env.sh; QUORVEX_ARM64_WINEPREFIX=%s quorvex_wine_use_arm64;\n' \
      "$QUORVEX_BUILD_ROOT/demo-prefix-arm64"
    printf '   WINEDEBUG=-all %s %s help)\n' "$(quorvex_wine_loader arm64)" \
      "$(quorvex_build_dir arm64)/bin/asioprobe.exe"
    continue
  fi
  printf '  WINEDEBUG=-all WINEPREFIX=%s %s %s help\n' "$WINEPREFIX" "$(quorvex_wine_loader "$arch")" \
    "$(quorvex_build_dir "$arch")/bin/asioprobe.exe"
done

if [ -s "$failed_list" ]; then
  printf '\nThese failed (asioprobe'"'"'s exit statuses are in README.md, "asioprobe"):\n'
  sed 's/^/  /' "$failed_list"
  rm -f "$failed_list"
  exit 1
fi
rm -f "$failed_list"
