# Sourced by the scripts: a private 64-bit Wine prefix under the build tree, quiet, without the
# Mono and Gecko add-ons, and without a display (message boxes return at once). A 64-bit prefix
# runs 32-bit and 64-bit programs side by side, each with its own registry view, as Windows does.
source "$(dirname "${BASH_SOURCE[0]}")/arch.sh"
export WINEPREFIX=${WINEPREFIX:-$QUORVEX_BUILD_ROOT/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix once, and keeps one wineserver running for the script's lifetime. A server of
# the prefix that is already running (a program that just ended leaves it for about 3 s; one
# started by quorvex_wine_start in a shell stays) is waited for, up to
# QUORVEX_WINESERVER_WAIT seconds (default 10); one that stays longer is used as it is and left
# running at the end.
quorvex_wine_start() {
  # A prefix these scripts made for the 32-bit-only driver refuses 64-bit programs: make it anew.
  if [ -f "$WINEPREFIX/.quorvex-prefix-ready" ] &&
    ! grep -qx '#arch=win64' "$WINEPREFIX/system.reg" 2>/dev/null; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  if quorvex_wineserver_persistent; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
  fi
  if [ ! -f "$WINEPREFIX/.quorvex-prefix-ready" ]; then
    wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.quorvex-prefix-ready"
  else
    # Starts the prefix's services (services.exe, winedevice.exe, ...) here, away from the
    # caller's pipes: started by the first test instead, they inherit its stderr and CTest
    # waits for that pipe to close until the test times out.
    wineboot >/dev/null 2>&1
  fi
  quorvex_wine_no_debugger wine
  # The first process to load user32 makes Wine start the desktop process (explorer.exe
  # /desktop), which inherits that process's stderr and keeps it open until the wineserver
  # ends: a test loading the driver would hold ctest until its timeout. Start it now, writing
  # nowhere.
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# A new prefix starts winedbg for a program that crashes, and the program then exits 0 (a 64-bit
# one) as if it had passed. Without a registered debugger the crash ends it with the exception's
# code, so a test that crashes fails. Both views, once per prefix: quorvex_wine_no_debugger LOADER.
quorvex_wine_no_debugger() {
  local view
  [ ! -f "$WINEPREFIX/.quorvex-no-debugger" ] || return 0
  for view in 64 32; do
    "$1" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /f /reg:$view </dev/null >/dev/null 2>&1 || true
  done
  touch "$WINEPREFIX/.quorvex-no-debugger"
}

# Starts a persistent wineserver for the prefix (WINESERVER's, when set); false when one of
# another's is used instead.
quorvex_wineserver_persistent() {
  local status=0 wait=${QUORVEX_WINESERVER_WAIT:-10}
  local wineserver=${WINESERVER:-wineserver}
  "$wineserver" -p || status=$?
  # 2: a server of this prefix is already running.
  if [ "$status" -eq 2 ]; then
    echo "A Wine server of $WINEPREFIX is running: waiting up to $wait s for it to end" >&2
    if timeout "$wait" "$wineserver" -w; then
      status=0
      "$wineserver" -p || status=$?
    fi
    if [ "$status" -eq 2 ]; then
      echo "It is still running after $wait s: using it, and leaving it running" >&2
      return 1
    fi
  fi
  if [ "$status" -ne 0 ]; then
    echo "wineserver -p failed (exit status $status) for $WINEPREFIX" >&2
    exit 1
  fi
}

# ARM64: Debian's arm64 Wine under qemu-aarch64, unpacked by scripts/setup.sh. It cannot share
# the x86-64 Wine's server (which refuses arm64 clients) nor its prefix, so it has a prefix of
# its own, build/wineprefix-arm64, and its own server, itself under qemu. Call
# quorvex_wine_use_arm64 in a subshell (it changes WINEPREFIX and WINESERVER for the rest of it):
# it makes the prefix once and keeps the arm64 server running until the subshell ends.
quorvex_wine_use_arm64() {
  local bin_dir
  bin_dir=$(quorvex_arm64_runtime)/root/usr/lib/aarch64-linux-gnu
  export WINEPREFIX=${QUORVEX_ARM64_WINEPREFIX:-$QUORVEX_BUILD_ROOT/wineprefix-arm64}
  export WINESERVER=$bin_dir/wineserver WINELOADERNOEXEC=1
  # A prefix that the x86-64 Wine made has no arm64 system files: make it anew.
  if [ -f "$WINEPREFIX/.quorvex-prefix-ready" ]; then rm -rf "$WINEPREFIX"; fi
  mkdir -p "$WINEPREFIX"
  if quorvex_wineserver_persistent; then
    trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
  fi
  if [ ! -f "$WINEPREFIX/.quorvex-arm64-prefix-ready" ]; then
    echo "making the arm64 Wine prefix" >&2
    "$bin_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.quorvex-arm64-prefix-ready"
  else
    "$bin_dir/wine64" wineboot </dev/null >/dev/null 2>&1
  fi
  quorvex_wine_no_debugger "$bin_dir/wine64"
  # As for the other prefix: the services and the desktop process start here, writing nowhere.
  "$bin_dir/wine64" cmd /c exit </dev/null >/dev/null 2>&1
}
