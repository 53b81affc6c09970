#!/usr/bin/env bash
# The two registry views of 64-bit Windows, end to end: the 32-bit simulated-device DLL is
# registered by the 32-bit regsvr32 and the 64-bit one by the 64-bit regsvr32, in a 64-bit Wine
# prefix of this test's own. Each DLL's entries land in its own view; a 32-bit and a 64-bit
# asioprobe each find the driver in their own view, create it through COM and stream through
# it; unregistering either DLL leaves the other registered and streaming. The registrations are
# undone when the test ends, whatever its result, and a passing run removes the prefix.
#
# usage: registry_views_end_to_end.sh X86_BUILD_DIR X64_BUILD_DIR
set -uo pipefail

usage="usage: registry_views_end_to_end.sh X86_BUILD_DIR X64_BUILD_DIR"
root=$(cd "$(dirname "$0")/.." && pwd)
declare -A build dll probe loader
for arch in x86 x64; do
  dir=${1:?$usage}
  shift
  if [ ! -f "$dir/sim-bin/QuorvexASIO.dll" ] || [ ! -f "$dir/bin/asioprobe.exe" ]; then
    echo "FAILED: the $arch build in $dir lacks sim-bin/QuorvexASIO.dll or bin/asioprobe.exe;"
    echo "build both: scripts/build.sh --arch both"
    exit 1
  fi
  build[$arch]=$(cd "$dir" && pwd)
  dll[$arch]=${build[$arch]}/sim-bin/QuorvexASIO.dll
  probe[$arch]=${build[$arch]}/bin/asioprobe.exe
done
loader[x86]=wine
loader[x64]=/usr/lib/wine/wine64
declare -A view=([x86]=32 [x64]=64)
class_id='{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}'

export WINEPREFIX=${build[x64]}/views-e2e-prefix
unset QUORVEX_SIM
source "$root/scripts/wine-env.sh"
quorvex_wine_start
trap 'for a in x86 x64; do "${loader[$a]}" regsvr32 /u /s "${dll[$a]}" >/dev/null 2>&1; done
      wineserver -k 2>/dev/null || true' EXIT

out=$(mktemp)
source "$root/tests/support/e2e_checks.sh"

# Runs a command, keeping its exit code and its output without CR line ends.
run() {
  "$@" >"$out" 2>&1
  status=$?
  sed -i 's/\r$//' "$out"
}

# The path that registration writes: the DLL's Windows path, in lower case.
registered_path() {
  winepath -w "$1" | tr 'A-Z' 'a-z' | sed 's/[][\.*^$]/\\&/g'
}
declare -A path=([x86]=$(registered_path "${dll[x86]}") [x64]=$(registered_path "${dll[x64]}"))

register() {
  "${loader[$1]}" regsvr32 /s "${dll[$1]}" || fail "regsvr32 of the $1 DLL exited with $?"
}

unregister() {
  "${loader[$1]}" regsvr32 /u /s "${dll[$1]}" || fail "regsvr32 /u of the $1 DLL exited with $?"
}

# The entries of one architecture's DLL, read from its view with reg.exe.
expect_entries() {
  local arch=$1 what="$2: the ${view[$1]}-bit view"
  run wine reg query "HKLM\\SOFTWARE\\ASIO\\Quorvex Audio" "/reg:${view[$arch]}"
  expect_status 0 "$what, the ASIO key"
  expect_line "CLSID +REG_SZ +$class_id" "$what, the ASIO key"
  run wine reg query "HKCR\\CLSID\\$class_id\\InprocServer32" "/reg:${view[$arch]}"
  expect_status 0 "$what, the class key"
  expect_line "REG_SZ +${path[$arch]}$" "$what, the class key's DLL"
}

expect_no_entries() {
  local arch=$1 what="$2: the ${view[$1]}-bit view"
  run wine reg query "HKLM\\SOFTWARE\\ASIO\\Quorvex Audio" "/reg:${view[$arch]}"
  [ "$status" -ne 0 ] || fail "$what still holds the ASIO key"
  run wine reg query "HKCR\\CLSID\\$class_id" "/reg:${view[$arch]}"
  [ "$status" -ne 0 ] || fail "$what still holds the class key"
}

# A probe of the architecture lists the driver of its own view, and streams through it: the
# tone of every output comes back on its input, every half in order.
expect_probe_streams() {
  local arch=$1 what="$2: the ${view[$1]}-bit probe"
  run "${loader[$arch]}" "${probe[$arch]}" list
  expect_status 0 "$what, list"
  expect_line "^1  Quorvex Audio$" "$what, list"
  expect_line "^   DLL          ${path[$arch]} \\(present\\)$" "$what, list"
  run "${loader[$arch]}" "${probe[$arch]}" stream --seconds 1 --buffer 1024 --loopback
  expect_status 0 "$what, stream"
  expect_line "^Halves +([1-9][0-9]*) of \\1 in order" "$what, stream"
  expect_line "^Round trip +12 of 12 inputs carry the tone, 12 bit-exact" "$what, stream"
}

# With the driver in the other view only, list and info say where it is and which probe loads it.
expect_probe_finds_none() {
  local arch=$1 what="$2: the ${view[$1]}-bit probe" o
  o=$(other "$arch")
  run "${loader[$arch]}" "${probe[$arch]}" list
  expect_status 3 "$what, list"
  expect_line "the ${view[$o]}-bit registry view has 'Quorvex Audio': the ${view[$o]}-bit asioprobe loads it$" "$what, list"
  run "${loader[$arch]}" "${probe[$arch]}" info "Quorvex Audio"
  expect_status 3 "$what, info"
  expect_line "the ${view[$o]}-bit registry view has 'Quorvex Audio': the ${view[$o]}-bit asioprobe loads it$" "$what, info"
}

other() { if [ "$1" = x86 ]; then echo x64; else echo x86; fi; }

register x86
register x64
for arch in x86 x64; do
  expect_entries "$arch" "both registered"
  expect_probe_streams "$arch" "both registered"
  # The other view's driver is shown, and marked as not loadable by this probe.
  o=$(other "$arch")
  run "${loader[$arch]}" "${probe[$arch]}" list --all-views
  expect_status 0 "both registered: list --all-views of the ${view[$arch]}-bit probe"
  expect_line "^In the ${view[$o]}-bit registry view, not loadable by this ${view[$arch]}-bit probe" \
    "both registered: list --all-views of the ${view[$arch]}-bit probe"
  expect_line "^-  Quorvex Audio$" "both registered: list --all-views of the ${view[$arch]}-bit probe"
  expect_line "^   DLL          ${path[$o]} \\(present\\)$" \
    "both registered: list --all-views of the ${view[$arch]}-bit probe"
done

# Either one unregistered: the other stays registered and streams.
for gone in x86 x64; do
  kept=$(other "$gone")
  unregister "$gone"
  expect_no_entries "$gone" "the $gone DLL unregistered"
  expect_entries "$kept" "the $gone DLL unregistered"
  expect_probe_finds_none "$gone" "the $gone DLL unregistered"
  expect_probe_streams "$kept" "the $gone DLL unregistered"
  register "$gone"
done

finish_checks
