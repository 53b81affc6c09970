#!/usr/bin/env bash
# Configures and builds the driver, its tools and its tests with the mingw-w64 toolchains: the
# 32-bit build in build/x86, the 64-bit one in build/x64. Warnings are errors here
# (CMAKE_COMPILE_WARNING_AS_ERROR), as in every build the project's scripts make.
#
#   scripts/build.sh [--arch x86|x64|arm64|both|all] [--type TYPE] [BUILD OPTIONS...]
#     --arch A          one build, the 32-bit and 64-bit ones (both, default), or all three
#     --type TYPE       the CMake build type: RelWithDebInfo (default, in build/x86 and
#                       build/x64), Release, Debug or MinSizeRel, each in a tree of its own
#                       beside the default one (build/x86-release, ...)
#     BUILD OPTIONS     go to "cmake --build": --target NAME... (-t), -j N (--parallel),
#                       --clean-first, -v (--verbose)
#   scripts/build.sh --ubsan [BUILD OPTIONS...]
#     the 32-bit build that traps on undefined behaviour (QUORVEX_UBSAN), in build/x86-ubsan,
#     without the shell tests: the test command runs its unit tests.
set -euo pipefail
source "$(dirname "$0")/arch.sh"
quorvex_help_exit "$@"
quorvex_say_why_on_error

ubsan=false
if [ "${1:-}" = --ubsan ]; then
  ubsan=true
  shift
fi
quorvex_parse_arch "$@"
set -- "${quorvex_args[@]}"
type=RelWithDebInfo
build_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --type)
      quorvex_need_value "$1" $# "${2:-}"
      case $2 in
        Release | Debug | RelWithDebInfo | MinSizeRel) type=$2 ;;
        *) quorvex_usage_error "--type takes Release, Debug, RelWithDebInfo or MinSizeRel, not '$2'" ;;
      esac
      shift 2 ;;
    --target | -t)
      quorvex_need_value "$1" $# "${2:-}"
      build_options+=(--target)
      shift
      while [ $# -gt 0 ] && [[ $1 != -* ]]; do build_options+=("$1"); shift; done ;;
    -j | --parallel)
      quorvex_need_value "$1" $# "${2:-}"
      quorvex_need_count "$1" "$2"
      build_options+=(-j "$2"); shift 2 ;;
    -j[0-9]*) quorvex_need_count -j "${1#-j}"; build_options+=("$1"); shift ;;
    --clean-first | -v | --verbose) build_options+=("$1"); shift ;;
    *) quorvex_usage_error "unknown argument '$1'" ;;
  esac
done
if [ "${#build_options[@]}" -eq 0 ] || [[ " ${build_options[*]} " != *" -j"* ]]; then
  build_options=(-j"$(nproc)" "${build_options[@]}")
fi

# configure TREE TOOLCHAIN [CMAKE OPTIONS...]: the project's own build, warnings as errors.
configure() {
  local tree=$1 toolchain=$2
  shift 2
  cmake -S "$quorvex_root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
}

if $ubsan; then
  [ "$type" = RelWithDebInfo ] || quorvex_usage_error "--ubsan has a build type of its own"
  build=$(quorvex_ubsan_dir)
  configure "$build" "$(quorvex_toolchain x86)" -DQUORVEX_UBSAN=ON -DQUORVEX_E2E_PROBE=OFF
  exec cmake --build "$build" "${build_options[@]}"
fi
for arch in "${quorvex_arches[@]}"; do
  build=$(quorvex_type_build_dir "$arch" "$type")
  configure "$build" "$(quorvex_toolchain "$arch")" -DCMAKE_BUILD_TYPE="$type"
  cmake --build "$build" "${build_options[@]}"
done
