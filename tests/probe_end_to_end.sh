#!/usr/bin/env bash
# asioprobe against the simulated-device DLL, end to end: Wine's regsvr32 registers the DLL in a
# Wine prefix of this test's own, and the probe finds it in HKLM\SOFTWARE\ASIO, creates it
# through COM and streams through it, with QUORVEX_SIM setting up the simulated device. The
# registration is undone when the test ends, whatever its result, and a passing run removes the
# prefix.
#
# usage: probe_end_to_end.sh BUILD_DIR LOADER VERSION ARCH
#   LOADER is the Wine loader of the build's architecture (wine, /usr/lib/wine/wine64, or the
#   arm64 Wine's under qemu): the regsvr32 it starts registers the DLL in that architecture's
#   registry view, and the probe of the same architecture finds it there. VERSION is the
#   project's version: the probe shows it as the DLL's file version, major.minor.patch.0. ARCH
#   (x86, x64, arm64) says which entry the DLL writes: the ARM64 one has a name and class id of
#   its own.
set -uo pipefail

usage="usage: probe_end_to_end.sh BUILD_DIR LOADER VERSION"
build=$(cd "${1:?$usage}" && pwd)
loader=${2:?$usage}
file_version="${3:?$usage}.0"
arch=${4:?$usage}
root=$(cd "$(dirname "$0")/.." && pwd)
probe="$build/bin/asioprobe.exe"
sim_dll="$build/sim-bin/QuorvexASIO.dll"
if [ "$arch" = arm64 ]; then
  class_id='{E55B6BAE-EA08-416E-9068-311E1B42CEF4}' driver_name='Quorvex Audio (ARM64)'
else
  class_id='{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}' driver_name='Quorvex Audio'
fi

export QUORVEX_BUILD_DIR=$build
export WINEPREFIX=$build/probe-e2e-prefix
unset QUORVEX_SIM
source "$root/scripts/wine-env.sh"
if [ "$arch" = arm64 ]; then
  QUORVEX_ARM64_WINEPREFIX=$WINEPREFIX quorvex_wine_use_arm64
else
  quorvex_wine_start
fi
trap '"$loader" regsvr32 /u /s "$sim_dll" >/dev/null 2>&1; "${WINESERVER:-wineserver}" -k 2>/dev/null || true' EXIT

out=$(mktemp)
err=$(mktemp)
source "$root/tests/support/e2e_checks.sh"

# Runs the probe with the given QUORVEX_SIM (may be empty) and arguments.
run_probe() {
  local sim=$1
  shift
  if [ -n "$sim" ]; then
    QUORVEX_SIM=$sim "$loader" "$probe" "$@" >"$out" 2>"$err"
  else
    "$loader" "$probe" "$@" >"$out" 2>"$err"
  fi
  status=$?
  # The C runtime writes text with CR LF line ends.
  sed -i 's/\r$//' "$out" "$err"
}

expect_text() {
  grep -Fxq -- "$1" "$out" || fail "$2: no stdout line reads '$1'"
}

expect_error() {
  grep -Fq -- "$1" "$err" || fail "$2: stderr does not say '$1'"
}

# The rows of a channel table (Inputs or Outputs) as "number name" lines.
channel_rows() {
  awk -v table="$1" '
    $1 == table { inside = 1; next }
    inside && $1 == "#" { next }
    inside && $1 ~ /^[0-9]+$/ { print $1 " " $2; next }
    inside { inside = 0 }' "$out" | tr '\n' ' '
}

if ! "$loader" regsvr32 /s "$sim_dll"; then
  echo "FAILED: regsvr32 /s $sim_dll"
  exit 1
fi

# list: the registered driver with its class id and DLL.
run_probe "" list
expect_status 0 "list"
expect_line "^1  ${driver_name//[()]/.}$" "list"
expect_text "   class id     $class_id" "list"
expect_line "^   DLL          .*quorvexasio\\.dll \\(present\\)$" "list"
expect_text "   file version $file_version" "list"

# info: the 12 inputs and 14 outputs of model 2 by name.
run_probe "" info
expect_status 0 "info"
expect_line "^File version +${file_version//./\\.}$" "info"
expect_line "^Channels +12 inputs, 14 outputs$" "info"
expect_line "^Sample rate +48000 Hz$" "info"
expect_line "^Buffer size +min 32, max 2048, preferred 256, granularity 16" "info"
inputs="0 MIC1 1 MIC2 2 OTG3 3 OTG4 4 IN5 5 IN6 6 IN7 7 IN8 8 IN9 9 IN10 10 IN11 11 IN12 "
[ "$(channel_rows 'Inputs')" = "$inputs" ] || fail "info: input rows are '$(channel_rows Inputs)'"
outputs="0 OUT1 1 OUT2 2 OUT3 3 OUT4 4 OUT5 5 OUT6 6 OUT7 7 OUT8 8 OUT9 9 OUT10 10 OUT11 11 OUT12 "
outputs+="12 OUT13 13 OUT14 "
[ "$(channel_rows 'Outputs')" = "$outputs" ] || fail "info: output rows are '$(channel_rows Outputs)'"

# stream: every half in order, the tone of each output back on the input of the same number.
# The hardware plays each output half the next time it is on that half and the host reads what it
# recorded meanwhile at the end of that period, two buffers after it wrote it; the converters add
# 2 ms and 3 ms (240 samples at 48000 Hz). With 1024 frames a period (21 ms), a machine busy with
# other tests still serves every half in time.
frames=1024
offset=$((2 * frames + 240))
for callbacks in "" "--no-time-info"; do
  what="stream $callbacks"
  run_probe "" stream --seconds 2 --buffer $frames --loopback $callbacks
  expect_status 0 "$what"
  expect_line "^Ended +after 2\\.[0-9]+ s, as asked$" "$what"
  expect_line "^Halves +([1-9][0-9]*) of \\1 in order; 0 lost, 0 repeated, [0-9]+ late, 0 out of order, 0 irregular positions$" "$what"
  expect_line "^Reset requests +0$" "$what"
  expect_line "^Lost halves +0 in 0 gaps, 0 of them shown by the sample positions$" "$what"
  expect_line "^Round trip +12 of 12 inputs carry the tone, 12 bit-exact; $offset samples \\(2\\.23 buffers" "$what"
  # The reported latencies beside the round trip: the difference is the measured less their sum.
  read -r input_latency output_latency < <(sed -n 's/^Latencies *input \([0-9]*\), output \([0-9]*\) frames$/\1 \2/p' "$out")
  reported=$((${input_latency:-0} + ${output_latency:-0}))
  difference=$((offset - reported))
  expect_line "^Latency check +reported input \\+ output $reported samples, measured round trip $offset, measured - reported \\$(printf '%+d' $difference) samples" "$what"
  names=(MIC1 MIC2 OTG3 OTG4 IN5 IN6 IN7 IN8 IN9 IN10 IN11 IN12)
  for i in "${!names[@]}"; do
    expect_line "^  in +$i ${names[$i]} +<- out +$i OUT$((i + 1)) +$offset samples +bit-exact$" "$what"
  done
done
expect_line "^Buffer switches +[0-9]+ .*, 0 bufferSwitchTimeInfo, [1-9][0-9]* bufferSwitch$" \
  "stream --no-time-info"

# QUORVEX_SIM: no device interface: init fails.
run_probe "interfaces=0" info
expect_status 5 "interfaces=0"
expect_error "asioprobe: init of driver '$driver_name' failed" "interfaces=0"
expect_error ", file version $file_version" "interfaces=0"
# The host shows what getErrorMessage says.
expect_error "No Quorvex device found: check that it is connected and switched on, and its driver installed." "interfaces=0"

# The hardware stops after 50 halves: the driver asks for a reset after exactly 50 switches.
run_probe "stopafter=50" stream --seconds 3
expect_status 9 "stopafter=50"
expect_line "^Ended +after [0-9.]+ s: the driver asked for a reset$" "stopafter=50"
expect_line "^Buffer switches +50 " "stopafter=50"
expect_line "^Reset requests +1$" "stopafter=50"
# Printed as it came, before the stream's figures.
expect_line "^Reset request +at [0-9.]+ s, [0-9.]+ ms after the last half$" "stopafter=50"
[ "$(grep -n '^Reset request ' "$out" | head -n 1 | cut -d: -f1)" -lt \
  "$(grep -n '^Ended ' "$out" | cut -d: -f1)" ] || fail "stopafter=50: the reset request is not printed before the end"

# --recover: every reset request is followed by a restart, and the stream runs its time.
run_probe "stopafter=25" stream --seconds 2 --buffer $frames --recover
expect_status 0 "--recover"
expect_line "^Recovered +stop, disposeBuffers, createBuffers, start: [0-9.]+ ms after the request$" "--recover"
expect_line "^Ended +after 2\\.[0-9]+ s, as asked, having recovered from [1-9] reset requests$" "--recover"
expect_line "^Recoveries +([1-9]) of \\1 reset requests; stop to start again took at most [0-9.]+ ms$" "--recover"
expect_line "^Halves +([1-9][0-9]*) of \\1 in order; 0 lost" "--recover"
[ "$(grep -c '^Reset request ' "$out")" -eq "$(grep -c '^Recovered ' "$out")" ] ||
  fail "--recover: not every reset request was recovered from"

# --report: the stream's page, opened in headless Chromium as a person would. The hardware stops
# after 50 halves of 1024 frames, 1.07 s into the stream, and again 50 halves after each
# restart: the first reset mark stands a third of the way along the 3 s axis.
browser_dir=$WINEPREFIX/drive_c/report
mkdir -p "$browser_dir"
source "$root/tests/report_browser.sh"
report=$browser_dir/stream.html
run_probe "stopafter=50" stream --seconds 3 --buffer $frames --recover --report 'C:\report\stream.html'
expect_status 0 "--report"
expect_line "^Report written to C:\\\\report\\\\stream\\.html$" "--report"
if [ ! -s "$report" ]; then
  fail "--report: no report at $report"
else
  ! grep -Eq '(src|href)="[a-z]+:' "$report" || fail "--report: the page refers to something outside it"
  # When, where and how it was made: the command line as given, not rebuilt.
  for field in '"Started":"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC"' \
    '"":"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} local \(UTC[+-][0-9]{2}:[0-9]{2}\)"' \
    '"Machine":"[^"]+"' '"Windows":"Windows [0-9]+\.[0-9]+ build [0-9]+; Wine [0-9][^"]*"' \
    '"Probe":"asioprobe, (32|64)-bit, version [0-9.]+"' '"Probe path":"[^"]*asioprobe\.exe"' \
    '"Command":"[^,]*asioprobe\.exe[\"]* stream --seconds 3 --buffer 1024 --recover --report C:[\]+report[\]+stream\.html"' \
    '"QUORVEX_SIM":"\\"stopafter=50\\""'; do
    grep -Eq "$field" "$report" || fail "--report: the data has no $field"
  done
  browse_dom "$report" "$browser_dir/dom.html" "$browser_dir/dom.log" || fail "--report: Chromium failed"
  [ -z "$(console_lines "$browser_dir/dom.log")" ] ||
    fail "--report: console lines: $(console_lines "$browser_dir/dom.log")"
  dom=$browser_dir/dom.html
  grep -q '<svg [^>]*id="timeline"' "$dom" || fail "--report: no timeline"
  strokes=$(grep -o '<path class="period-range" d="[^"]*"' "$dom" | grep -o 'M' | wc -l)
  [ "$strokes" -ge 80 ] || fail "--report: the timeline has $strokes strokes of periods"
  bars=$(sed -n '/<svg [^>]*id="histogram"/,/<\/svg>/p' "$dom" | grep -o 'class="histogram-bar"' | wc -l)
  [ "$bars" -ge 1 ] || fail "--report: the histogram has no bars"
  grep -q "<td>MIC1</td><td>0 OUT1</td><td>$offset</td>" "$dom" || fail "--report: no round trip of input 0"
  grep -q '<path class="mark recovered" data-seconds="1\.' "$dom" || fail "--report: no restart marked after the reset"
  # The reset mark, where the hardware stopped: at 1.07 s, and at that time's pixel on the axis.
  mark=$(grep -o '<path class="mark reset" data-seconds="[0-9.]*" d="M[0-9.]*' "$dom" | head -n 1)
  seconds=$(sed 's/.*data-seconds="\([0-9.]*\)".*/\1/' <<<"$mark")
  pixel=$(sed 's/.*d="M//' <<<"$mark")
  duration=$(grep -o '"durationSeconds":[0-9.e+-]*' "$dom" | cut -d: -f2)
  awk -v s="${seconds:-0}" 'BEGIN { exit !(s >= 1.0 && s <= 1.3) }' ||
    fail "--report: the reset is marked at '$seconds' s, not near 1.07 s"
  awk -v s="${seconds:-0}" -v x="${pixel:-0}" -v d="${duration:-1}" \
    'BEGIN { e = 64 + s / d * 800; exit !(x >= e - 1 && x <= e + 1) }' ||
    fail "--report: the reset mark stands at x $pixel, not at $seconds s of $duration s"
  browse_screenshot "$report" "$browser_dir/stream.png" || fail "--report: no screenshot"
  colours=$(count_colours "$browser_dir/stream.png")
  [ "${colours:-0}" -ge 50 ] || fail "--report: the screenshot has ${colours:-no} distinct colours"
fi

# The kernel driver refuses to start.
run_probe "fail=START" stream --seconds 1
expect_status 8 "fail=START"
expect_error "asioprobe: start failed: ASE_HWMalfunction (-999)" "fail=START"

# The hardware starts but never signals: after a second without a half the driver asks the host
# for a reset, once.
run_probe "stall=1" stream --seconds 3
expect_status 9 "stall=1"
expect_line "^Ended +after [0-9.]+ s: the driver asked for a reset$" "stall=1"
expect_line "^Reset requests +1$" "stall=1"

# Ctrl-C (Wine turns the SIGINT into CTRL_C_EVENT): the stream is stopped and disposed of, its
# figures so far are printed and its report written, and the probe exits with 130.
rm -f "$browser_dir/interrupted.html"
QUORVEX_SIM="" "$loader" "$probe" stream --seconds 20 --buffer $frames \
  --report 'C:\report\interrupted.html' >"$out" 2>"$err" &
probe_pid=$!
# Once it streams (its first progress line), however long Wine took to start it.
for _ in $(seq 300); do
  grep -q '^  streaming ' "$out" && break
  sleep 0.1
done
sleep 1
kill -INT "$probe_pid"
wait "$probe_pid"
status=$?
sed -i 's/\r$//' "$out" "$err"
expect_status 130 "Ctrl-C"
expect_line "^Ended +after [0-9.]+ s: interrupted \(Ctrl-C, Ctrl-Break or the console closing\)$" "Ctrl-C"
expect_line "^Buffer switches +[1-9][0-9]* " "Ctrl-C"
expect_line "^Result +interrupted: the figures cover the stream until then$" "Ctrl-C"
grep -q '"exitCode":130' "$browser_dir/interrupted.html" 2>/dev/null ||
  fail "Ctrl-C: the report was not written with exit code 130"

# A stalled device with --recover: no half ever came, which is a failure of its own (12).
run_probe "stall=1" stream --seconds 3 --recover
expect_status 12 "stall=1 --recover"
expect_line "^Silence +the device delivered no buffer half in [0-9.]+ s$" "stall=1 --recover"
expect_line "^Recoveries +0 of [1-9]" "stall=1 --recover"

# Unplugged after 200 halves, back after 2 s: --recover retries until it is back; the 2 s of
# silence are measured, and they fail the run (the simulated device vanishes again 200 halves
# after each start: the run ends before that shows).
run_probe "vanishafter=200;returnafter=2000" stream --seconds 4.5 --recover
expect_status 12 "vanish --recover"
expect_line "^Recovery +failed: createBuffers answered ASE_HWMalfunction" "vanish --recover"
expect_line "^Recovered +stop, disposeBuffers, createBuffers, start: [0-9.]+ ms after the request, at try [0-9]+$" "vanish --recover"
expect_line "^Silence +silent [2-3]\.[0-9] s in [1-9] spans? " "vanish --recover"

# A start that fails leaves a report that says so, in place of an earlier run's.
run_probe "fail=START" stream --seconds 1 --report 'C:\report\interrupted.html'
expect_status 8 "fail=START --report"
grep -q 'start answered ASE_HWMalfunction' "$browser_dir/interrupted.html" ||
  fail "fail=START --report: the report does not say that start failed"

# A run that fails before its stream (no device) leaves no earlier run's report either.
run_probe "interfaces=0" stream --seconds 1 --report 'C:\report\interrupted.html'
expect_status 5 "interfaces=0 --report"
grep -q 'wrote no figures' "$browser_dir/interrupted.html" ||
  fail "interfaces=0 --report: an earlier run's report is still there"

# A report that cannot be written is found before the stream.
run_probe "" stream --seconds 5 --report 'C:\no\such\folder\r.html'
expect_status 1 "--report into a missing folder"
! grep -q '^Ended ' "$out" || fail "--report into a missing folder: it streamed first"

# A malformed value is reported once, and the default is kept.
run_probe "rate=abc" info
expect_status 0 "rate=abc"
[ "$(grep -cF "QUORVEX_SIM: malformed value 'abc' for rate, keeping 48000" "$err")" -eq 1 ] ||
  fail "rate=abc: the malformed value is not reported exactly once"
expect_line "^Sample rate +48000 Hz$" "rate=abc"

# A driver that is not registered.
run_probe "" info "No Such Driver"
expect_status 3 "info No Such Driver"
expect_error "no ASIO driver 'No Such Driver' is registered" "info No Such Driver"

# Windows on ARM: the x64 DLL's entries beside the ARM64 DLL's in the one 64-bit view, as the x64
# DLL's registration writes them there (written with reg here: arm64 Wine cannot load an x64 DLL,
# so its regsvr32 cannot either; an x64 DLL of the machine's own Wine stands in for it). The
# ARM64 host lists both, cannot create the x64 class (exit code 4, as a host that skips it sees)
# and streams through its own; unregistering the ARM64 DLL leaves the x64 entries alone.
if [ "$arch" = arm64 ]; then
  x64_id='{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}'
  mkdir -p "$build/probe-e2e-x64"
  cp /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/version.dll "$build/probe-e2e-x64/QuorvexASIO.dll"
  x64_dll=$("$loader" winepath -w "$build/probe-e2e-x64/QuorvexASIO.dll" | tr -d '\r')
  "$loader" reg add "HKCR\\CLSID\\$x64_id" /ve /d "Quorvex Audio" /f >/dev/null 2>&1 &&
    "$loader" reg add "HKCR\\CLSID\\$x64_id\\InprocServer32" /ve /d "$x64_dll" /f >/dev/null 2>&1 &&
    "$loader" reg add "HKLM\\SOFTWARE\\ASIO\\Quorvex Audio" /v CLSID /d "$x64_id" /f >/dev/null 2>&1 ||
    fail "the x64 entries could not be written"
  run_probe "" list
  expect_status 0 "list beside the x64 entry"
  expect_line "^[12]  Quorvex Audio$" "list beside the x64 entry"
  expect_line "^[12]  Quorvex Audio .ARM64.$" "list beside the x64 entry"
  run_probe "" info "Quorvex Audio"
  expect_status 4 "info of the x64 entry"
  run_probe "" info "Quorvex Audio (ARM64)"
  expect_status 0 "info of the ARM64 entry beside the x64 one"
  "$loader" regsvr32 /u /s "$sim_dll" || fail "regsvr32 /u beside the x64 entry"
  "$loader" reg query "HKLM\\SOFTWARE\\ASIO\\Quorvex Audio" /v CLSID >/dev/null 2>&1 ||
    fail "unregistering the ARM64 DLL removed the x64 DLL's ASIO entry"
  "$loader" reg query "HKCR\\CLSID\\$x64_id\\InprocServer32" >/dev/null 2>&1 ||
    fail "unregistering the ARM64 DLL removed the x64 DLL's class"
  "$loader" reg delete "HKLM\\SOFTWARE\\ASIO\\Quorvex Audio" /f >/dev/null 2>&1
  "$loader" reg delete "HKCR\\CLSID\\$x64_id" /f >/dev/null 2>&1
  rm -rf "$build/probe-e2e-x64"
  "$loader" regsvr32 /s "$sim_dll" || fail "regsvr32 again"
fi

# Undone: after unregistering, no driver is listed.
"$loader" regsvr32 /u /s "$sim_dll" || fail "regsvr32 /u"
run_probe "" list
expect_status 3 "list after regsvr32 /u"

finish_checks
