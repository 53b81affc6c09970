#!/usr/bin/env bash
# The check of the code's form: every C and C++ file of src, sim, tools, tests and bench as
# clang-format lays it out with the repository's .clang-format. Lists the files that differ and
# fails; `clang-format -i FILE` lays one out.
#
#   scripts/check-format.sh   (no arguments)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/usage.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error
[ $# -eq 0 ] || quorvex_usage_error "unknown argument '$1'"
cd "$root"

differ=()
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then differ+=("$file"); fi
done < <(find src sim tools tests bench -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)

if [ ${#differ[@]} -gt 0 ]; then
  echo "check-format: these files differ from what clang-format makes of them:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "check-format: all $checked files as clang-format lays them out"
