#!/usr/bin/env bash
# Installs what building and testing the driver needs on Debian 12: the mingw-w64 i686 and
# x86_64 cross toolchains, 32-bit and 64-bit Wine, CMake and GoogleTest's sources, and what
# packaging and the installer tests need (makensis, osslsigncode, zip, unzip, openssl), and the
# checks of the code's form and locking (clang-format, clang).
# Idempotent: installs only what is missing. As root it installs; otherwise it prints the
# command to run.
#
#   scripts/setup.sh   (no arguments)
set -euo pipefail
source "$(dirname "$0")/usage.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
[ $# -eq 0 ] || quorvex_usage_error "unknown argument '$1'"

packages=(g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 cmake googletest make
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
  nsis osslsigncode zip unzip openssl nlohmann-json3-dev libcli11-dev chromium
  clang-format clang)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
