# Sourced by the scripts: a private 32-bit Wine prefix under the build tree, quiet, without the
# Mono and Gecko add-ons, and without a display (message boxes return at once).
QUORVEX_BUILD_DIR=${QUORVEX_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
export WINEPREFIX=${WINEPREFIX:-$QUORVEX_BUILD_DIR/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix once, and keeps one wineserver running for the script's lifetime.
quorvex_wine_start() {
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  if [ ! -f "$WINEPREFIX/.quorvex-prefix-ready" ]; then
    wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.quorvex-prefix-ready"
  else
    # Starts the prefix's services (services.exe, winedevice.exe, ...) here, away from the
    # caller's pipes: started by the first test instead, they inherit its stderr and CTest
    # waits for that pipe to close until the test times out.
    wineboot >/dev/null 2>&1
  fi
  # The first process to load user32 makes Wine start the desktop process (explorer.exe
  # /desktop), which inherits that process's stderr and keeps it open until the wineserver
  # ends: a test loading the driver would hold ctest until its timeout. Start it now, writing
  # nowhere.
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
