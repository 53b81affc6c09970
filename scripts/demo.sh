#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the simulated-device driver and
# asioprobe, registers the driver in a private Wine prefix with Wine's regsvr32, and lets the
# probe find it, show what it offers and stream through it.
#
# QUORVEX_SIM sets up the simulated device, e.g. QUORVEX_SIM="pid=1;outputs=12" or
# QUORVEX_SIM="stopafter=500" (see sim/sim_configuration.h).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUORVEX_BUILD_DIR=${QUORVEX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target QuorvexASIO_sim asioprobe

# A prefix of the demo's own, apart from the tests' prefix.
export WINEPREFIX=$QUORVEX_BUILD_DIR/demo-prefix
source "$root/scripts/wine-env.sh"
quorvex_wine_start

sim_dll=$QUORVEX_BUILD_DIR/sim-bin/QuorvexASIO.dll
probe=$QUORVEX_BUILD_DIR/bin/asioprobe.exe

show() {
  printf '\n$ %s\n' "$*"
}

show wine regsvr32 /s build/sim-bin/QuorvexASIO.dll
wine regsvr32 /s "$sim_dll"

show asioprobe list
wine "$probe" list

show asioprobe info
wine "$probe" info

show asioprobe stream --seconds 5
wine "$probe" stream --seconds 5

printf '\nThe driver stays registered in %s. To try more:\n' "$WINEPREFIX"
printf '  WINEPREFIX=%s wine %s help\n' "$WINEPREFIX" "$probe"
