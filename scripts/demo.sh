#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the simulated-device driver and
# asioprobe for both architectures, registers each DLL in a private 64-bit Wine prefix with the
# regsvr32 of its own architecture (the 32-bit DLL in the 32-bit registry view, the 64-bit DLL in
# the 64-bit one), and lets a probe of the same architecture find it, show what it offers and
# stream through it, writing the stream's report (one self-contained HTML page) for each
# architecture: build/demo-stream-x86.html and build/demo-stream-x64.html.
#
#   scripts/demo.sh [--arch x86|x64|arm64|both|all]   (default both, the 32-bit driver first)
#
# The ARM64 driver runs in arm64 Wine under qemu-aarch64, in a prefix of its own
# (build/demo-prefix-arm64), with the ARM64 probe.
#
# QUORVEX_SIM sets up the simulated device, e.g. QUORVEX_SIM="pid=1;outputs=12" or
# QUORVEX_SIM="stopafter=500" (see sim/sim_configuration.h).
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_parse_arch "$@"
root=$quorvex_root

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --arch "$(quorvex_arch_argument)" --target QuorvexASIO_sim asioprobe

# A prefix of the demo's own, apart from the tests' prefix.
export WINEPREFIX=$QUORVEX_BUILD_ROOT/demo-prefix
source "$root/scripts/wine-env.sh"
quorvex_wine_start

reports=()

show() {
  printf '\n$ %s\n' "$*"
}

for arch in "${quorvex_arches[@]}"; do
  build=$(quorvex_build_dir "$arch")
  shown=${build#"$root"/}
  loader=$(quorvex_wine_loader "$arch")
  sim_dll=$build/sim-bin/QuorvexASIO.dll
  probe=$build/bin/asioprobe.exe
  report=$QUORVEX_BUILD_ROOT/demo-stream-$arch.html
  reports+=("$report")
  (
  case $arch in
    x86) printf '\n=== The 32-bit driver, registered in the 32-bit view, with the 32-bit probe\n' ;;
    x64) printf '\n=== The 64-bit driver, registered in the 64-bit view, with the 64-bit probe\n' ;;
    arm64)
      printf '\n=== The ARM64 driver, in arm64 Wine under qemu-aarch64, with the ARM64 probe\n'
      QUORVEX_ARM64_WINEPREFIX=$QUORVEX_BUILD_ROOT/demo-prefix-arm64 quorvex_wine_use_arm64 ;;
  esac

  show "$loader" regsvr32 /s "$shown/sim-bin/QuorvexASIO.dll"
  "$loader" regsvr32 /s "$sim_dll"

  show "$shown/bin/asioprobe" list --all-views
  "$loader" "$probe" list --all-views

  show "$shown/bin/asioprobe" info
  "$loader" "$probe" info

  windows_report=$("$loader" winepath -w "$report" | tr -d '\r')
  show "$shown/bin/asioprobe" stream --seconds 5 --report "$windows_report"
  "$loader" "$probe" stream --seconds 5 --report "$windows_report"
  )
done

printf '\nThe streams'"'"' reports, to open in a browser:\n'
printf '  %s\n' "${reports[@]}"

printf '\nThe drivers stay registered in %s. To try more:\n' "$WINEPREFIX"
for arch in "${quorvex_arches[@]}"; do
  if [ "$arch" = arm64 ]; then
    printf '  (source scripts/wine-env.sh; QUORVEX_ARM64_WINEPREFIX=%s quorvex_wine_use_arm64;\n' \
      "$QUORVEX_BUILD_ROOT/demo-prefix-arm64"
    printf '   %s %s help)\n' "$(quorvex_wine_loader arm64)" "$(quorvex_build_dir arm64)/bin/asioprobe.exe"
    continue
  fi
  printf '  WINEPREFIX=%s %s %s help\n' "$WINEPREFIX" "$(quorvex_wine_loader "$arch")" \
    "$(quorvex_build_dir "$arch")/bin/asioprobe.exe"
done
