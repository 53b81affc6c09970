#!/usr/bin/env bash
# Packs built binaries into the installer and the zip: OUT/QuorvexASIO-<version>-setup.exe and
# OUT/QuorvexASIO-<version>.zip. scripts/package.sh builds and then calls this; the installer
# tests call it on the binaries of the build trees.
#
# usage: make_package.sh --x86 DIR --x64 DIR [--arm64 DIR] --info PACKAGE_INFO --out DIR
#                        [--sign PFX [--timestamp URL]]
#   --x86, --x64  folders with QuorvexASIO.dll and asioprobe.exe (the shipped build, never the
#                 simulated-device one)
#   --arm64       the same for ARM64 (Windows on ARM); without it the package has none
#   --info        the package_info.nsh that CMake writes (names, version)
#   --sign PFX    signs both DLLs, both probes, the uninstaller and the installer with the
#                 certificate in PFX; its password comes from QUORVEX_SIGN_PASSWORD
#   --timestamp   an RFC 3161 time-stamp server for the signatures
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

x86= x64= arm64= info= out= pfx= timestamp=
while [ $# -gt 0 ]; do
  case $1 in
    --x86) x86=$2; shift 2 ;;
    --x64) x64=$2; shift 2 ;;
    --arm64) arm64=$2; shift 2 ;;
    --info) info=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --sign) pfx=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    *) echo "make_package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for required in x86 x64 info out; do
  if [ -z "${!required}" ]; then
    echo "make_package.sh: --$required is required" >&2
    exit 2
  fi
done
if [ -n "$timestamp" ] && [ -z "$pfx" ]; then
  echo "make_package.sh: --timestamp needs --sign" >&2
  exit 2
fi

info=$(cd "$(dirname "$info")" && pwd)/$(basename "$info")
version=$(sed -n 's/^!define PRODUCT_VERSION "\(.*\)"$/\1/p' "$info")
if [ -z "$version" ]; then
  echo "make_package.sh: no PRODUCT_VERSION in $info" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.stage.XXXXXX")
password_file=
cleanup() {
  rm -rf "$stage"
  if [ -n "$password_file" ]; then rm -f "$password_file"; fi
}
trap cleanup EXIT

# The shipped binaries only: the simulated-device DLL is the one that reads QUORVEX_SIM. They
# ship without their debugging information (the build trees keep it).
declare -A strip_tool=([x86]=i686-w64-mingw32-strip [x64]=x86_64-w64-mingw32-strip
  [arm64]=llvm-strip-14)
arches=(x86 x64)
if [ -n "$arm64" ]; then arches+=(arm64); fi
for arch in "${arches[@]}"; do
  mkdir -p "$stage/$arch"
  for file in QuorvexASIO.dll asioprobe.exe; do
    "${strip_tool[$arch]}" --strip-debug -o "$stage/$arch/$file" "${!arch}/$file"
  done
  if grep -q QUORVEX_SIM "$stage/$arch/QuorvexASIO.dll"; then
    echo "make_package.sh: ${!arch}/QuorvexASIO.dll is the simulated-device build" >&2
    exit 1
  fi
done

sign_command=()
if [ -n "$pfx" ]; then
  if [ -z "${QUORVEX_SIGN_PASSWORD+set}" ]; then
    echo "make_package.sh: --sign needs the certificate's password in QUORVEX_SIGN_PASSWORD" >&2
    exit 2
  fi
  # The password reaches osslsigncode in a file only this user can read, never on a command
  # line; the variable is dropped before anything else runs.
  password_file=$(umask 077 && mktemp "$stage/.password.XXXXXX")
  printf '%s' "$QUORVEX_SIGN_PASSWORD" >"$password_file"
  unset QUORVEX_SIGN_PASSWORD
  export QUORVEX_SIGN_PFX QUORVEX_SIGN_PASSWORD_FILE QUORVEX_SIGN_TIMESTAMP
  QUORVEX_SIGN_PFX=$(cd "$(dirname "$pfx")" && pwd)/$(basename "$pfx")
  QUORVEX_SIGN_PASSWORD_FILE=$password_file
  QUORVEX_SIGN_TIMESTAMP=$timestamp
  for arch in "${arches[@]}"; do for file in "$stage/$arch"/*; do
    "$here/sign_file.sh" "$file"
  done; done
  sign_command=(-DSIGN_COMMAND="$here/sign_file.sh")
else
  echo "make_package.sh: not signing (no --sign): the binaries and the installer carry no signature"
fi

setup="$out/QuorvexASIO-$version-setup.exe"
arm64_define=()
if [ -n "$arm64" ]; then arm64_define=(-DARM64_DIR="$stage/arm64"); fi
makensis -V2 -DPACKAGE_INFO="$info" -DX86_DIR="$stage/x86" -DX64_DIR="$stage/x64" \
  "${arm64_define[@]}" -DOUTFILE="$setup" "${sign_command[@]}" "$here/QuorvexASIO.nsi"

# The zip: the binaries (signed like the installer's) and the text for installing by hand.
zip_root="$stage/zip/QuorvexASIO-$version"
mkdir -p "$zip_root"
for arch in "${arches[@]}"; do cp -r "$stage/$arch" "$zip_root/"; done
sed "s/@VERSION@/$version/g" "$here/INSTALL.txt" >"$zip_root/INSTALL.txt"
zip_file="$out/QuorvexASIO-$version.zip"
rm -f "$zip_file"
(cd "$stage/zip" && zip -q -r "$zip_file" "QuorvexASIO-$version" -x '*/INSTALL.txt' &&
  zip -q -l "$zip_file" "QuorvexASIO-$version/INSTALL.txt")
echo "wrote $setup"
echo "wrote $zip_file"
