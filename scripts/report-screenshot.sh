#!/usr/bin/env bash
# Remakes docs/stream-report.png, the README's picture of a stream's report, from a current run:
# builds the 64-bit simulated-device driver and asioprobe, registers the DLL in a Wine prefix of
# this script's own, streams 5 s at 256 frames through a simulated device whose hardware stops
# every 200 halves (QUORVEX_SIM="stopafter=200") with --recover, writes the report, and has
# headless Chromium (Debian's chromium, offline, with a fresh profile) take its screenshot.
#
#   scripts/report-screenshot.sh [PNG]   (default docs/stream-report.png)
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
case ${1:-} in -*) quorvex_usage_error "unknown option '$1'" ;; esac
[ $# -le 1 ] || quorvex_usage_error "unknown argument '$2'"
root=$quorvex_root
shot=${1:-$root/docs/stream-report.png}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --arch x64 --target QuorvexASIO_sim asioprobe

export WINEPREFIX=$QUORVEX_BUILD_ROOT/screenshot-prefix
source "$root/scripts/wine-env.sh"
quorvex_wine_start
build=$(quorvex_build_dir x64)
loader=$(quorvex_wine_loader x64)
"$loader" regsvr32 /s "$build/sim-bin/QuorvexASIO.dll"

browser_dir=$(mktemp -d)
trap 'rm -rf "$browser_dir"; wineserver -k 2>/dev/null || true' EXIT
report=$browser_dir/stream-report.html
status=0
QUORVEX_SIM="stopafter=200" "$loader" "$build/bin/asioprobe.exe" stream --seconds 5 \
  --buffer 256 --recover --report "$(winepath -w "$report")" || status=$?
# A busy machine may lose halves (exit code 10): the page shows them, and is still a report.
if [ ! -s "$report" ] || { [ "$status" -ne 0 ] && [ "$status" -ne 10 ]; }; then
  echo "report-screenshot: the stream failed (exit code $status)" >&2
  exit 1
fi
source "$root/tests/report_browser.sh"
browse_screenshot "$report" "$shot"
echo "report-screenshot: wrote $shot"
