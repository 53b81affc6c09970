#!/usr/bin/env bash
# The installer and the uninstaller as administrators run them, in a fresh 64-bit Wine prefix of
# this test's own: a silent install over an older release in another folder, a repair, silent
# uninstalls (also after the DLLs were deleted by hand), registrations that fail on a read-only
# driver entry, a DLL held by a running host, and the packages' signatures. Another driver's
# entry under SOFTWARE\ASIO in both views must survive all of it. Then, in a fresh 32-bit
# prefix, an install and uninstall on 32-bit Windows.
#
# The probes prove that each view's host finds the driver and creates it through COM: without a
# device the driver's init fails, so "asioprobe info" ends with exit code 5 (init failed), after
# CoCreateInstance succeeded, and names the DLL and its file version.
#
# usage: installer_end_to_end.sh --x86 BIN --x64 BIN --tools DIR --info PACKAGE_INFO --work DIR
#   BIN         the shipped QuorvexASIO.dll and asioprobe.exe of that architecture
#   DIR         hold_library.exe and registry_access.exe, 64-bit
#   WORK        where the prefix, the packages and the certificate go (emptied first)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

x86= x64= tools= info= work=
while [ $# -gt 0 ]; do
  case $1 in
    --x86) x86=$2; shift 2 ;;
    --x64) x64=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --info) info=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument $1"; exit 2 ;;
  esac
done
for required in x86 x64 tools info work; do
  [ -n "${!required}" ] || { echo "--$required is required"; exit 2; }
done
for arch in x86 x64; do
  if [ ! -f "${!arch}/QuorvexASIO.dll" ]; then
    echo "skipped: no $arch build in ${!arch} (scripts/build.sh --arch both makes both)"
    exit 77
  fi
done

class_id='{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}'
class_key="HKLM\\Software\\Classes\\CLSID\\$class_id"
asio_key='HKLM\SOFTWARE\ASIO'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvexASIO'
other_driver_id='{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'
version=$(sed -n 's/^!define PRODUCT_VERSION "\(.*\)"$/\1/p' "$info")
old_version=0.9.0

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX=$work/prefix WINEARCH=win64
source "$root/scripts/wine-env.sh"
export WINEARCH=win64
drive_c=$WINEPREFIX/drive_c

failures=0
out=$work/out.txt
status=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Runs a Windows program; its output (CR LF made LF) in $out, its exit code in $status.
run() {
  wine "$@" >"$out" 2>&1 </dev/null
  status=$?
  sed -i 's/\r$//' "$out"
}

# Runs a Windows program whose last argument (/D=) NSIS takes only unquoted, even with
# spaces, as an administrator types it at a command prompt: from a batch file, since Wine would
# quote it.
run_with_last_argument() {
  local program=$1 last=$2
  shift 2
  printf '@"%s" %s %s\r\n' "$program" "$*" "$last" >"$work/run.bat"
  run cmd /c "Z:${work//\//\\}\\run.bat"
}

# The Windows path of a Linux path, on Wine's drive Z:.
windows_path() {
  echo "Z:${1//\//\\}"
}

expect_status() {
  [ "$status" -eq "$1" ] || { fail "$2: exit code $status, expected $1"; cat "$out"; }
}

# The data of one value as reg.exe shows it, from the given registry view; empty when absent.
reg_value() {
  local view=$1 key=$2 name=$3
  if [ -z "$name" ]; then
    run reg query "$key" /ve "/reg:$view"
  else
    run reg query "$key" /v "$name" "/reg:$view"
  fi
  [ "$status" -eq 0 ] && sed -n 's/^    .*    REG_[A-Z_]*    \(.*\)$/\1/p' "$out"
}

key_present() {
  wine reg query "$2" "/reg:$1" >/dev/null 2>&1 </dev/null
}

# The subkeys of SOFTWARE\ASIO in a view, one line.
asio_drivers() {
  run reg query "$asio_key" "/reg:$1"
  sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\//p' "$out" | sort | tr '\n' ';'
}

lower() {
  tr '[:upper:]' '[:lower:]' <<<"$1"
}

# The Linux path of a C: path.
unix_path() {
  local path=${1#C:\\}
  echo "$drive_c/${path//\\//}"
}

# Gives a binary the file version 0.9.0.0 in its fixed version information, for the release
# that the current one upgrades. The fixed information follows the resource's UTF-16 key
# "VS_VERSION_INFO"; its signature 0xfeef04bd may also occur in code (the probe checks it).
make_old_release_binary() {
  local file=$1 key offset
  local utf16_key='V\x00S\x00_\x00V\x00E\x00R\x00S\x00I\x00O\x00N\x00_\x00I\x00N\x00F\x00O\x00'
  key=$(LC_ALL=C grep -obUaP "$utf16_key" "$file" | head -n 1 | cut -d: -f1)
  [ -n "$key" ] || { echo "no version resource in $file"; exit 1; }
  offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$file" | cut -d: -f1 |
    awk -v key="$key" '$1 > key && $1 < key + 64 { print; exit }')
  [ -n "$offset" ] || { echo "no fixed version information in $file"; exit 1; }
  # After dwSignature and dwStrucVersion: dwFileVersionMS (minor, major), dwFileVersionLS.
  printf '\x09\x00\x00\x00\x00\x00\x00\x00' |
    dd of="$file" bs=1 seek=$((offset + 8)) conv=notrunc status=none
}

# --- The packages: this release, an older one, and this one signed with a throwaway
# certificate. Built side by side while the prefix is made.
for arch in x86 x64; do
  mkdir -p "$work/old/$arch"
  cp "${!arch}/QuorvexASIO.dll" "${!arch}/asioprobe.exe" "$work/old/$arch/"
  make_old_release_binary "$work/old/$arch/QuorvexASIO.dll"
  make_old_release_binary "$work/old/$arch/asioprobe.exe"
done
sed "s/^!define PRODUCT_VERSION .*/!define PRODUCT_VERSION \"$old_version\"/" "$info" \
  >"$work/old/package_info.nsh"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvex Audio test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# A second authority, which signs nothing: verified against it alone, the test certificate's chain
# is untrusted on every machine, whatever CA bundle the machine has or lacks.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvex Audio other authority" \
  -keyout "$work/other-key.pem" -out "$work/other-ca.pem" 2>/dev/null
sign_password="test-$RANDOM-$RANDOM"
QUORVEX_SIGN_PASSWORD=$sign_password openssl pkcs12 -export -inkey "$work/key.pem" \
  -in "$work/cert.pem" -out "$work/test.pfx" -passout env:QUORVEX_SIGN_PASSWORD

"$root/installer/make_package.sh" --x86 "$x86" --x64 "$x64" --info "$info" --out "$work/dist" \
  >"$work/package.log" 2>&1 &
current_job=$!
"$root/installer/make_package.sh" --x86 "$work/old/x86" --x64 "$work/old/x64" \
  --info "$work/old/package_info.nsh" --out "$work/dist-old" >"$work/package-old.log" 2>&1 &
old_job=$!
QUORVEX_SIGN_PASSWORD=$sign_password "$root/installer/make_package.sh" --x86 "$x86" \
  --x64 "$x64" --info "$info" --out "$work/dist-signed" --sign "$work/test.pfx" \
  >"$work/package-signed.log" 2>&1 &
signed_job=$!

mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1
# Wine's desktop process, started by the first program that loads user32, would inherit that
# program's output and keep CTest waiting: it starts here, writing nowhere.
wine cmd /c exit </dev/null >/dev/null 2>&1

# --- Where each machine's files go, and so which DLLs are registered (an empty folder: none):
# the installer's own choice (installer/machine_layout.nsh), given each architecture in turn,
# since this prefix is x64 Windows. Windows on ARM gets all three, ARM64 in the chosen folder.
makensis -V2 -DOUTFILE="$work/machine_layout_probe.exe" -DINSTALLER_DIR="$root/installer" \
  "$root/tests/installer/machine_layout_probe.nsi" >"$work/layout-probe.log" 2>&1 ||
  fail "the machine layout probe was not built: $(cat "$work/layout-probe.log")"
# The default folder (no /D=; the probe's default is the installer's on 64-bit Windows), and one
# chosen with /D= (which takes no quotes, so no spaces here; on a drive that exists).
pf='C:\Program Files\Quorvex Audio' pf86='C:\Program Files (x86)\Quorvex Audio' chosen='C:\Audio\Quorvex'
layout_cases=(
  "x64||arm64= x64=$pf x86=$pf86"
  "arm64||arm64=$pf x64=$pf\x64 x86=$pf86"
  "arm64|$chosen|arm64=$chosen x64=$chosen\x64 x86=$chosen\x86"
  "x64|$chosen|arm64= x64=$chosen x86=$chosen\x86"
  "x86|$chosen|arm64= x64= x86=$chosen"
)
for layout_case in "${layout_cases[@]}"; do
  IFS='|' read -r machine folder expected <<<"$layout_case"
  rm -f "$work/layout.txt"
  wine "$work/machine_layout_probe.exe" "/MACHINE=$machine" "/OUT=$(winepath -w "$work/layout.txt")" \
    ${folder:+"/D=$folder"} </dev/null >/dev/null 2>&1
  chosen_layout=$(cat "$work/layout.txt" 2>/dev/null)
  [ "$chosen_layout" = "$expected" ] ||
    fail "$machine Windows, folder $folder: the installer chose '$chosen_layout', not '$expected'"
done

for job in current old signed; do
  job_pid=${job}_job
  if ! wait "${!job_pid}"; then
    echo "FAILED: the $job package was not built"
    cat "$work"/package*.log
    exit 1
  fi
done
setup=$work/dist/QuorvexASIO-$version-setup.exe
zip=$work/dist/QuorvexASIO-$version.zip
old_setup=$work/dist-old/QuorvexASIO-$old_version-setup.exe
signed_setup=$work/dist-signed/QuorvexASIO-$version-setup.exe
signed_zip=$work/dist-signed/QuorvexASIO-$version.zip

# The password never reached the packaging's output, and its temporary file is gone with the
# staging folder: the output folders hold the two packages and nothing else.
if grep -rqF -- "$sign_password" "$work"/package*.log; then
  fail "the signing password appears in the packaging output"
fi
for dist in dist dist-old dist-signed; do
  left=$(cd "$work/$dist" && ls -A | grep -v '^QuorvexASIO-[0-9.]*\(-setup\.exe\|\.zip\)$')
  [ -z "$left" ] || fail "packaging left in $dist: $left"
done

# The zip: the four binaries and the text for installing by hand, nothing else.
zip_listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
expected_listing=""
for entry in INSTALL.txt x64/QuorvexASIO.dll x64/asioprobe.exe x86/QuorvexASIO.dll \
  x86/asioprobe.exe; do
  expected_listing+="QuorvexASIO-$version/$entry "
done
[ "$zip_listing" = "$expected_listing" ] || fail "the zip holds: $zip_listing"
unzip -p "$zip" "QuorvexASIO-$version/INSTALL.txt" | tr -d '\r' | grep -qx "Version $version\." ||
  fail "INSTALL.txt does not name version $version"

# Another driver, in both views.
for view in 32 64; do
  run reg add "$asio_key\\Other Driver" /v CLSID /d "$other_driver_id" /f "/reg:$view"
  expect_status 0 "planting another driver's entry in view $view"
done

default64='C:\Program Files\Quorvex Audio'
default32='C:\Program Files (x86)\Quorvex Audio'

# Checks a completed installation: the files of the package in both folders, each DLL registered
# in its own view and found there by that view's probe with the package's file version, one
# Quorvex entry beside the other driver, and the uninstall entry.
expect_installed() {
  local what=$1 dir64=$2 dir32=$3 package_zip=$4 package_version=$5
  local arch dir view unzipped file
  for arch in x64 x86; do
    if [ $arch = x64 ]; then dir=$dir64 view=64; else dir=$dir32 view=32; fi
    for file in QuorvexASIO.dll asioprobe.exe; do
      if ! unzip -p "$package_zip" "QuorvexASIO-$package_version/$arch/$file" |
        cmp -s - "$(unix_path "$dir")/$file"; then
        fail "$what: $dir\\$file is not the package's $arch $file"
      fi
    done
    [ "$(asio_drivers $view)" = "Other Driver;Quorvex Audio;" ] ||
      fail "$what: SOFTWARE\\ASIO in view $view holds '$(asio_drivers $view)'"
    local registered
    registered=$(reg_value $view "$class_key\\InprocServer32" "")
    [ "$registered" = "$(lower "$dir\\QuorvexASIO.dll")" ] ||
      fail "$what: the class in view $view names '$registered', not $dir\\QuorvexASIO.dll"
    run "$dir\\asioprobe.exe" list
    expect_status 0 "$what: $arch asioprobe list"
    [ "$(grep -c '^[0-9]*  Quorvex Audio$' "$out")" -eq 1 ] ||
      fail "$what: the $arch probe does not list Quorvex Audio once: $(cat "$out")"
    grep -Fxq "   DLL          $(lower "$dir\\QuorvexASIO.dll") (present)" "$out" ||
      fail "$what: the $arch probe lists another DLL: $(cat "$out")"
    grep -Fxq "   file version $package_version.0" "$out" ||
      fail "$what: the $arch probe lists another file version: $(cat "$out")"
  done
  [ -f "$(unix_path "$dir64")/uninstall.exe" ] || fail "$what: no $dir64\\uninstall.exe"
  run reg query "$uninstall_key" /reg:64
  expect_status 0 "$what: the uninstall entry"
  local expected
  for expected in "DisplayName    REG_SZ    Quorvex Audio ASIO Driver" \
    "DisplayVersion    REG_SZ    $package_version" \
    "Publisher    REG_SZ    Quorvex Audio" \
    "InstallLocation    REG_SZ    $dir64" \
    "UninstallString    REG_SZ    \"$dir64\\uninstall.exe\"" \
    "QuietUninstallString    REG_SZ    \"$dir64\\uninstall.exe\" /S" \
    "NoModify    REG_DWORD    0x1" \
    "NoRepair    REG_DWORD    0x1"; do
    grep -Fxq "    $expected" "$out" || fail "$what: the uninstall entry lacks '$expected'"
  done
  local size
  size=$(sed -n 's/^    EstimatedSize    REG_DWORD    //p' "$out")
  [ -n "$size" ] && [ $((size)) -gt 1000 ] ||
    fail "$what: EstimatedSize is '$size' (kilobytes, four binaries of some hundred each)"
}

# Checks that nothing of the driver is left: no folders, no entries in either view, no
# uninstall entry; SOFTWARE\ASIO and the other driver's entry are still there.
expect_removed() {
  local what=$1
  shift
  local dir view
  for dir in "$@"; do
    [ ! -e "$(unix_path "$dir")" ] || fail "$what: $dir is still there: $(ls "$(unix_path "$dir")")"
  done
  for view in 32 64; do
    ! key_present $view "$class_key" || fail "$what: the class is still registered in view $view"
    [ "$(asio_drivers $view)" = "Other Driver;" ] ||
      fail "$what: SOFTWARE\\ASIO in view $view holds '$(asio_drivers $view)'"
    [ "$(reg_value $view "$asio_key\\Other Driver" CLSID)" = "$other_driver_id" ] ||
      fail "$what: the other driver's entry changed in view $view"
  done
  ! key_present 64 "$uninstall_key" || fail "$what: the uninstall entry is still there"
}

# The uninstaller runs from a copy of itself in the temporary folder and returns at once; it is
# done when its folder is gone (the entry goes before the folder).
uninstall() {
  local what=$1 dir64=$2
  shift 2
  run "$dir64\\uninstall.exe" /S "$@"
  expect_status 0 "$what: uninstall.exe /S"
  local waited=0
  while [ -e "$(unix_path "$dir64")" ] && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
}

# --- An older release in a folder of the administrator's choice (/D=): the 64-bit files there,
# the 32-bit ones in its x86 folder.
custom64='C:\Quorvex Old'
custom32='C:\Quorvex Old\x86'
run_with_last_argument "$(windows_path "$old_setup")" "/D=$custom64" /S
expect_status 0 "older release with /D="
expect_installed "older release with /D=" "$custom64" "$custom32" \
  "$work/dist-old/QuorvexASIO-$old_version.zip" "$old_version"

# --- This release over it, in the default folders: the old DLLs unregistered and their folder
# gone, the new files registered in their own views.
run_with_last_argument "$(windows_path "$setup")" "/D=$default64" /S
expect_status 0 "upgrade"
expect_installed "upgrade" "$default64" "$default32" "$zip" "$version"
[ ! -e "$(unix_path "$custom64")" ] || fail "upgrade: the older release's folder is still there"

# Each view's host creates the driver through COM; init fails without a device.
for dir in "$default64" "$default32"; do
  run "$dir\\asioprobe.exe" info "Quorvex Audio"
  expect_status 5 "$dir\\asioprobe.exe info"
  grep -Fq "asioprobe: init of driver 'Quorvex Audio' failed" "$out" ||
    fail "$dir\\asioprobe.exe info: $(cat "$out")"
  grep -Fxq "  DLL $(lower "$dir\\QuorvexASIO.dll"), file version $version.0" "$out" ||
    fail "$dir\\asioprobe.exe info names another DLL or version: $(cat "$out")"
done

# --- A repair: the same release again, without /D=, stays where it is.
run "$setup" /S
expect_status 0 "repair"
expect_installed "repair" "$default64" "$default32" "$zip" "$version"

# --- Uninstall.
uninstall "uninstall" "$default64"
expect_removed "uninstall" "$default64" "$default32"

# --- Uninstall after the user deleted both DLLs by hand: the driver's entries go all the same.
run "$setup" /S
expect_status 0 "install before deleting by hand"
rm -f "$(unix_path "$default64")/QuorvexASIO.dll" "$(unix_path "$default32")/QuorvexASIO.dll"
uninstall "uninstall after deleting the DLLs" "$default64"
expect_removed "uninstall after deleting the DLLs" "$default64" "$default32"

# --- A registration that fails: a stale driver entry that nobody may change, as the
# registration tests make one, in either view. The install ends failed, and nothing stays
# registered (the 64-bit DLL, registered first, is rolled back when the 32-bit one fails) or
# installed; the stale entry stays as it was, without values.
for view in 64 32; do
  run "$tools/registry_access.exe" read-only $view 'SOFTWARE\ASIO\Quorvex Audio'
  expect_status 0 "making a read-only driver entry in view $view"
  run "$setup" /S
  expect_status 2 "install over a read-only driver entry in view $view"
  run reg query "$asio_key\\Quorvex Audio" "/reg:$view"
  [ "$status" -eq 0 ] && ! grep -q REG_ "$out" ||
    fail "the read-only driver entry in view $view changed: $(cat "$out")"
  run "$tools/registry_access.exe" writable $view 'SOFTWARE\ASIO\Quorvex Audio'
  expect_status 0 "making the driver entry in view $view writable"
  run reg delete "$asio_key\\Quorvex Audio" /f "/reg:$view"
  expect_status 0 "deleting the driver entry in view $view"
  expect_removed "read-only driver entry in view $view" "$default64" "$default32"
done

# --- Signed: every binary, the uninstaller it installs and the installer carry a signature by
# the test certificate that verifies against it (untrusted against the other authority); the
# unsigned package carries none. Every verification names its CA file, so none reads the machine's
# CA bundle.
run "$signed_setup" /S
expect_status 0 "signed install"
signed_files=("$signed_setup" "$(unix_path "$default64")/uninstall.exe")
for dir in "$default64" "$default32"; do
  signed_files+=("$(unix_path "$dir")/QuorvexASIO.dll" "$(unix_path "$dir")/asioprobe.exe")
done
for file in "${signed_files[@]}"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$file" >"$out" 2>&1 ||
    fail "signature of $file: $(cat "$out")"
  grep -q "Subject: /CN=Quorvex Audio test signing" "$out" || fail "signer of $file: $(cat "$out")"
  if osslsigncode verify -CAfile "$work/other-ca.pem" -in "$file" >"$out" 2>&1; then
    fail "$file verifies against an authority that did not sign it"
  fi
  grep -q "self-signed certificate" "$out" || fail "untrusted chain of $file: $(cat "$out")"
done
unzip -q -o "$signed_zip" -d "$work/signed-zip"
unzip -q -o "$zip" -d "$work/unsigned-zip"
for arch in x86 x64; do
  for file in QuorvexASIO.dll asioprobe.exe; do
    osslsigncode verify -CAfile "$work/cert.pem" \
      -in "$work/signed-zip/QuorvexASIO-$version/$arch/$file" >"$out" 2>&1 ||
      fail "signature of the signed zip's $arch/$file: $(cat "$out")"
    ! osslsigncode verify -CAfile "$work/other-ca.pem" \
      -in "$work/unsigned-zip/QuorvexASIO-$version/$arch/$file" >"$out" 2>&1 ||
      fail "the unsigned zip's $arch/$file is signed"
    grep -q "No signature found" "$out" || fail "unsigned $arch/$file: $(cat "$out")"
  done
done
! osslsigncode verify -CAfile "$work/other-ca.pem" -in "$setup" >"$out" 2>&1 ||
  fail "the unsigned installer is signed"
grep -q "No signature found" "$out" || fail "unsigned installer: $(cat "$out")"
not_signing="make_package.sh: not signing (no --sign): the binaries and the installer carry no"
grep -qx "$not_signing signature" "$work/package.log" ||
  fail "the unsigned packaging does not say that it signs nothing"

# --- A host holds the installed DLL: a silent install ends failed and changes nothing; with
# /REBOOTOK the new DLL is installed and registered at once, and the held one is removed at the
# next restart (3010 on Windows; Wine hands the low byte, 194, to Linux).
held_dir=$default64
ready=$work/held.ready
release=$work/held.release
# A 64-bit host loads the installed 64-bit DLL and keeps it until $release appears.
hold_installed_dll() {
  rm -f "$ready" "$release"
  wine "$tools/hold_library.exe" "$held_dir\\QuorvexASIO.dll" "$(windows_path "$ready")" \
    "$(windows_path "$release")" </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 200); do
    [ -e "$ready" ] && break
    sleep 0.05
  done
  [ -e "$ready" ] || fail "the host did not load $held_dir\\QuorvexASIO.dll"
}
hold_installed_dll
run "$setup" /S
expect_status 32 "install over a DLL in use"
cmp -s "$work/signed-zip/QuorvexASIO-$version/x64/QuorvexASIO.dll" \
  "$(unix_path "$held_dir")/QuorvexASIO.dll" || fail "install over a DLL in use replaced it"
[ "$(reg_value 64 "$uninstall_key" DisplayVersion)" = "$version" ] ||
  fail "install over a DLL in use removed the installation"
run "$setup" /S /REBOOTOK
expect_status 194 "install over a DLL in use with /REBOOTOK"
expect_installed "install over a DLL in use with /REBOOTOK" "$default64" "$default32" "$zip" \
  "$version"
held_copies=("$(unix_path "$held_dir")"/*.tmp)
held_original=$work/signed-zip/QuorvexASIO-$version/x64/QuorvexASIO.dll
if [ ${#held_copies[@]} -ne 1 ] || [ ! -e "${held_copies[0]}" ] ||
  ! cmp -s "${held_copies[0]}" "$held_original"; then
  fail "the held DLL was not moved aside: $(ls "$(unix_path "$held_dir")")"
fi
touch "$release"
wait "$holder"
wineboot -r >/dev/null 2>&1
held_copies=("$(unix_path "$held_dir")"/*.tmp)
[ ! -e "${held_copies[0]}" ] || fail "the restart did not remove ${held_copies[0]}"

# A host holds the DLL while the uninstaller runs: a silent uninstall without /REBOOTOK ends
# failed before it changes anything (run in place, _?=, so that the exit code is its own).
hold_installed_dll
run_with_last_argument "$default64\\uninstall.exe" "_?=$default64" /S
expect_status 32 "uninstall with a DLL in use"
[ "$(reg_value 64 "$class_key\\InprocServer32" "")" = \
  "$(lower "$held_dir\\QuorvexASIO.dll")" ] || fail "uninstall with a DLL in use unregistered it"
[ "$(reg_value 64 "$uninstall_key" DisplayVersion)" = "$version" ] ||
  fail "uninstall with a DLL in use removed the uninstall entry"
touch "$release"
wait "$holder"
uninstall "uninstall after the host let go" "$default64"
expect_removed "uninstall after the host let go" "$default64" "$default32"

# --- 32-bit Windows, in a 32-bit prefix: the 32-bit files only, in Program Files, registered
# in the one registry view; the uninstaller removes them.
wineserver -k 2>/dev/null
export WINEPREFIX=$work/prefix32 WINEARCH=win32
drive_c=$WINEPREFIX/drive_c
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
run "$setup" /S
expect_status 0 "install on 32-bit Windows"
for file in QuorvexASIO.dll asioprobe.exe; do
  unzip -p "$zip" "QuorvexASIO-$version/x86/$file" | cmp -s - "$(unix_path "$default64")/$file" ||
    fail "32-bit Windows: $default64\\$file is not the package's x86 $file"
done
[ ! -e "$(unix_path "$default32")" ] || fail "32-bit Windows: $default32 was made"
run "$default64\\asioprobe.exe" list
expect_status 0 "32-bit Windows: asioprobe list"
grep -Fxq "   DLL          $(lower "$default64\\QuorvexASIO.dll") (present)" "$out" &&
  grep -Fxq "   file version $version.0" "$out" ||
  fail "32-bit Windows: asioprobe list: $(cat "$out")"
run reg query "$uninstall_key" /v InstallLocation
grep -Fxq "    InstallLocation    REG_SZ    $default64" "$out" ||
  fail "32-bit Windows: the uninstall entry: $(cat "$out")"
uninstall "32-bit Windows: uninstall" "$default64"
[ ! -e "$(unix_path "$default64")" ] || fail "32-bit Windows: $default64 is still there"
! key_present 32 "$class_key" || fail "32-bit Windows: the class is still registered"
! key_present 32 "$asio_key\\Quorvex Audio" ||
  fail "32-bit Windows: the driver entry is still there"
! key_present 32 "$uninstall_key" || fail "32-bit Windows: the uninstall entry is still there"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
# The prefixes take more than a gigabyte; a failed run keeps them for a look.
wineserver -k 2>/dev/null
rm -rf "$work/prefix" "$work/prefix32"
echo "all checks passed"
