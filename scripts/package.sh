#!/usr/bin/env bash
# Cuts a release: installs what packaging needs (makensis, osslsigncode, zip), builds the three
# architectures (x86, x64, ARM64), and writes build/dist/QuorvexASIO-<version>-setup.exe and
# build/dist/QuorvexASIO-<version>.zip. Without --sign nothing is signed, and it says so.
#
#   scripts/package.sh [--sign PFX [--timestamp URL]]
#     --sign PFX       Authenticode-signs both DLLs, both probes, the uninstaller and the
#                      installer with the certificate and key in the PKCS#12 file PFX; its
#                      password is read from the environment variable QUORVEX_SIGN_PASSWORD
#     --timestamp URL  an RFC 3161 time-stamp server, so the signatures outlive the certificate
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/usage.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
# The build trees of both architectures, as scripts/build.sh makes them.
build=${QUORVEX_BUILD_ROOT:-$root/build}

sign=()
signing=false
while [ $# -gt 0 ]; do
  case $1 in
    --sign | --timestamp)
      quorvex_need_value "$1" $# "${2:-}"
      [ "$1" = --timestamp ] || signing=true
      sign+=("$1" "$2"); shift 2 ;;
    *) quorvex_usage_error "unknown argument '$1'" ;;
  esac
done
if [ ${#sign[@]} -gt 0 ] && ! $signing; then
  quorvex_usage_error "--timestamp goes with --sign"
fi

# Only the signing sees the password.
env -u QUORVEX_SIGN_PASSWORD "$root/scripts/setup.sh"
env -u QUORVEX_SIGN_PASSWORD "$root/scripts/build.sh" --arch all
"$root/installer/make_package.sh" --x86 "$build/x86/bin" --x64 "$build/x64/bin" \
  --arm64 "$build/arm64/bin" \
  --info "$build/x86/package_info.nsh" --out "$build/dist" "${sign[@]}"
