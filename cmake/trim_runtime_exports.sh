#!/usr/bin/env bash
# Drops the exports that Zig's static libunwind adds to an ARM64 DLL, keeping only the .def's.
#
#   cmake/trim_runtime_exports.sh DLL COUNT
#
# libunwind's objects carry -export: directives of their own (its API is dllexport on Windows),
# which lld honours beside the .def, and Zig 0.11 passes no linker option that would drop them.
# The .def's exports are ordinals 1..COUNT; their names sort before the runtime's (capitals
# before "_" and "unw_"), so the export directory's first COUNT addresses and first COUNT names
# are exactly the .def's: the directory is cut to them. Anything else found there stops the build.
set -euo pipefail
dll=$1 count=$2
word() { od -An -t u4 -j "$1" -N 4 "$dll" | tr -d ' '; }
half() { od -An -t u2 -j "$1" -N 2 "$dll" | tr -d ' '; }
put_word() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)) \
  $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" | dd of="$dll" bs=1 seek="$1" conv=notrunc status=none; }
pe=$(word 60)
[ "$(half $((pe + 24)))" = 523 ] || { echo "$dll: not a PE32+ image" >&2; exit 1; }
sections=$(half $((pe + 6)))
optional_size=$(half $((pe + 20)))
export_rva=$(word $((pe + 24 + 112)))
# An RVA's file offset, through the section that holds it.
file_offset() {
  local i table=$((pe + 24 + optional_size))
  for ((i = 0; i < sections; i++)); do
    local s=$((table + 40 * i)) va size raw
    va=$(word $((s + 12))) size=$(word $((s + 8))) raw=$(word $((s + 20)))
    if [ "$1" -ge "$va" ] && [ "$1" -lt $((va + size)) ]; then echo $(($1 - va + raw)); return; fi
  done
  echo "$dll: RVA $1 is in no section" >&2
  exit 1
}
directory=$(file_offset "$export_rva")
functions=$(word $((directory + 20))) names=$(word $((directory + 24)))
name_table=$(file_offset "$(word $((directory + 32)))")
ordinal_table=$(file_offset "$(word $((directory + 36)))")
name_of() { local at; at=$(file_offset "$(word $((name_table + 4 * $1)))"); dd if="$dll" bs=1 skip="$at" count=64 status=none | tr '\0' '\n' | head -1; }
for ((i = 0; i < names; i++)); do
  name=$(name_of "$i") ordinal=$(half $((ordinal_table + 2 * i)))
  if [ "$i" -lt "$count" ]; then
    [ "$ordinal" -lt "$count" ] || { echo "$dll: export $name is not one of the first $count" >&2; exit 1; }
  else
    case $name in
      _Unwind_* | unw_* | _GCC_specific_handler) ;;
      *) echo "$dll: unexpected export $name" >&2; exit 1 ;;
    esac
  fi
done
if [ "$functions" -gt "$count" ]; then
  put_word $((directory + 20)) "$count"
  put_word $((directory + 24)) "$count"
fi
