#!/usr/bin/env bash
# Signs one Windows binary in place with Authenticode (osslsigncode), for make_package.sh and
# for makensis (which signs the uninstaller with it before packing it). The certificate and
# its password come from the environment, never from the command line:
#   QUORVEX_SIGN_PFX            the PKCS#12 file with the certificate and its key
#   QUORVEX_SIGN_PASSWORD_FILE  a file (mode 600) holding the password
#   QUORVEX_SIGN_TIMESTAMP      (optional) an RFC 3161 time-stamp server's URL
#
# usage: sign_file.sh FILE [NAME]   NAME says what was signed (default: the file's name)
set -euo pipefail
file=${1:?usage: sign_file.sh FILE [NAME]}
name=${2:-$(basename "$file")}
: "${QUORVEX_SIGN_PFX:?no certificate}" "${QUORVEX_SIGN_PASSWORD_FILE:?no password file}"

timestamp=()
if [ -n "${QUORVEX_SIGN_TIMESTAMP:-}" ]; then
  timestamp=(-ts "$QUORVEX_SIGN_TIMESTAMP")
fi
signed="$file.signed"
rm -f "$signed"
osslsigncode sign -pkcs12 "$QUORVEX_SIGN_PFX" -readpass "$QUORVEX_SIGN_PASSWORD_FILE" \
  -h sha256 -n "Quorvex Audio ASIO Driver" "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
echo "signed $name"
