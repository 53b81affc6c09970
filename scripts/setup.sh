#!/usr/bin/env bash
# Installs what building and testing the driver needs on Debian 12: the mingw-w64 i686 and
# x86_64 cross toolchains, 32-bit and 64-bit Wine, CMake and GoogleTest's sources, and what
# packaging and the installer tests need (makensis, osslsigncode, zip, unzip, openssl), and the
# checks of the code's form and locking (clang-format, clang); then the ARM64 build's toolchain
# and runtime, in folders of the project's own (see the last block).
# Idempotent: installs only what is missing. As root it installs; otherwise it prints the
# command to run.
#
#   scripts/setup.sh   (no arguments)
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
[ $# -eq 0 ] || quorvex_usage_error "unknown argument '$1'"

packages=(g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 cmake googletest make
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
  nsis osslsigncode zip unzip openssl nlohmann-json3-dev libcli11-dev chromium
  clang-format clang llvm-14)
# npm installs the pinned ARM64 toolchain; a Node.js from elsewhere may carry its own npm.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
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
fi

# ARM64. The toolchain: Zig's clang from the npm package pinned (version and integrity) in
# cmake/zig/package-lock.json, installed by "npm ci" into cmake/zig/node_modules. The runtime:
# Debian's arm64 Wine and the qemu-aarch64 that runs it, downloaded with an apt configuration of
# the runtime folder's own (the machine's sources, arm64, its own lists and cache; no foreign
# architecture added to the machine) and unpacked there with dpkg -x: nothing is installed, so
# no binfmt handler is registered and the machine's own Wine stays as it was. qemu-user-static
# is unpacked too, rather than installed, for the same reason.
zig_dir=$quorvex_root/cmake/zig
if ! cmp -s "$zig_dir/package-lock.json" "$zig_dir/node_modules/.quorvex-installed-lock"; then
  echo "setup: installing the ARM64 toolchain (npm ci in cmake/zig, about 350 MB)" >&2
  (cd "$zig_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$zig_dir/package-lock.json" "$zig_dir/node_modules/.quorvex-installed-lock"
fi
arm64_runtime=$(quorvex_arm64_runtime)
arm64_packages=(wine64:arm64 libwine:arm64 qemu-user-static:amd64)
if [ "$(cat "$arm64_runtime/.ready" 2>/dev/null)" != "${arm64_packages[*]}" ]; then
  echo "setup: unpacking Debian's arm64 Wine and qemu-aarch64 into $arm64_runtime (about 70 MB to download)" >&2
  rm -rf "$arm64_runtime"
  apt_dir=$arm64_runtime/apt
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/state/status"
  cat >"$apt_dir/apt.conf" <<CONF
APT::Architecture "arm64";
APT::Architectures { "arm64"; "amd64"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
CONF
  export APT_CONFIG=$apt_dir/apt.conf
  apt-get update -q >/dev/null
  # With an empty package status, apt resolves every dependency down to the C library.
  apt-get install -q -y --download-only "${arm64_packages[@]}" >/dev/null
  unset APT_CONFIG
  for deb in "$apt_dir"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$arm64_runtime/root"
  done
  echo "setup: unpacked $(ls "$apt_dir"/cache/archives/*.deb | wc -l) packages" >&2
  rm -rf "$apt_dir/cache" "$apt_dir/state/lists"
  root=$arm64_runtime/root
  # Only the arm64 emulator is needed of qemu's.
  find "$root/usr/bin" -name 'qemu-*-static' ! -name qemu-aarch64-static -delete
  # The packages ship /lib and /usr/lib apart, as a merged-/usr system would join them: Wine
  # finds its own files relative to the C library's folder.
  for d in lib bin sbin; do
    if [ -d "$root/$d" ] && [ ! -L "$root/$d" ]; then
      mkdir -p "$root/usr/$d"
      cp -a "$root/$d/." "$root/usr/$d/"
      rm -rf "${root:?}/$d"
      ln -s "usr/$d" "$root/$d"
    fi
  done
  # No binfmt handler runs arm64 programs here, so the loader and the server that Wine itself
  # starts (each new process; the server when none runs) are wrappers in the folder where Wine
  # looks for them, that of its unix libraries: each starts the real one under qemu, through
  # the arm64 C library's loader with the runtime's libraries (qemu's own -L would show Wine
  # only the runtime folder, and the build tree's Z: paths would fail to open).
  for program in wine64 wineserver; do
    case $program in
      wine64) target=usr/lib/wine/wine64 arguments='"$@"' ;;
      wineserver) target=usr/lib/wine/wineserver64 arguments='-p0 "$@"' ;;
    esac
    cat >"$root/usr/lib/aarch64-linux-gnu/$program" <<WRAPPER
#!/bin/sh
# Runs the arm64 $program under qemu-aarch64 (written by scripts/setup.sh).
root=\$(cd "\$(dirname "\$0")/../../.." && pwd)
export WINELOADERNOEXEC=1
exec "\$root/usr/bin/qemu-aarch64-static" "\$root/usr/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1" \\
  --library-path "\$root/usr/lib/aarch64-linux-gnu" --argv0 "\$0" "\$root/$target" $arguments
WRAPPER
    chmod +x "$root/usr/lib/aarch64-linux-gnu/$program"
  done
  echo "${arm64_packages[*]}" >"$arm64_runtime/.ready"
fi
