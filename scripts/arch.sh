# Sourced by the scripts: which architectures they work on, and where each one's build tree is.
#
#   --arch x86|x64|arm64|both|all   (default both: x86 and x64; all adds arm64) is taken out
#                         of the arguments; the rest stay in quorvex_args for the script.
#   QUORVEX_BUILD_ROOT    holds a build tree per architecture, build/x86 and build/x64
#                         (default: build/ in the repository), and the tests' Wine prefix.
#   QUORVEX_BUILD_DIR     the build tree of one architecture, in place of ROOT/ARCH; it needs
#                         --arch to name that one architecture (x86 when not given).
quorvex_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$quorvex_root/scripts/usage.sh"
export QUORVEX_BUILD_ROOT=${QUORVEX_BUILD_ROOT:-$quorvex_root/build}

# Sets quorvex_arches and quorvex_args from the script's arguments.
quorvex_parse_arch() {
  local arch=
  quorvex_args=()
  while [ $# -gt 0 ]; do
    case $1 in
      --arch) arch=${2:-}; shift 2 || { echo "--arch needs x86, x64, arm64, both or all" >&2; exit 2; } ;;
      --arch=*) arch=${1#--arch=}; shift ;;
      *) quorvex_args+=("$1"); shift ;;
    esac
  done
  if [ -z "$arch" ]; then
    # quorvex_default_arch: a script's own default (the test command's is all).
    if [ -n "${QUORVEX_BUILD_DIR:-}" ]; then arch=x86; else arch=${quorvex_default_arch:-both}; fi
  fi
  case $arch in
    x86 | x64 | arm64) quorvex_arches=("$arch") ;;
    both) quorvex_arches=(x86 x64) ;;
    all) quorvex_arches=(x86 x64 arm64) ;;
    *) echo "--arch takes x86, x64, arm64, both or all, not '$arch'" >&2; exit 2 ;;
  esac
  if [ -n "${QUORVEX_BUILD_DIR:-}" ] && [ ${#quorvex_arches[@]} -ne 1 ]; then
    echo "QUORVEX_BUILD_DIR is the build tree of one architecture: give --arch x86, x64 or arm64" >&2
    exit 2
  fi
}

# The build tree of one architecture.
quorvex_build_dir() {
  if [ -n "${QUORVEX_BUILD_DIR:-}" ]; then echo "$QUORVEX_BUILD_DIR"; else echo "$QUORVEX_BUILD_ROOT/$1"; fi
}

# The build tree of one architecture for a build type other than the default (RelWithDebInfo),
# beside the default one: build/x86-release for Release.
quorvex_type_build_dir() {
  if [ "$2" = RelWithDebInfo ]; then
    quorvex_build_dir "$1"
  else
    echo "$(quorvex_build_dir "$1")-$(echo "$2" | tr '[:upper:]' '[:lower:]')"
  fi
}

# The 32-bit build that traps on undefined behaviour, for the unit tests only.
quorvex_ubsan_dir() {
  echo "$QUORVEX_BUILD_ROOT/x86-ubsan"
}

# The toolchain file of one architecture.
quorvex_toolchain() {
  case $1 in
    x86) echo "$quorvex_root/cmake/mingw-i686.cmake" ;;
    x64) echo "$quorvex_root/cmake/mingw-x86_64.cmake" ;;
    arm64) echo "$quorvex_root/cmake/zig-aarch64.cmake" ;;
  esac
}

# The Wine loader that starts a program of one architecture directly. Plain wine is the 32-bit
# loader; it would re-run a 64-bit program under the 64-bit one, one process start more.
quorvex_wine_loader() {
  case $1 in
    x86) echo wine ;;
    x64) echo /usr/lib/wine/wine64 ;;
    arm64) echo "$(quorvex_arm64_runtime)/root/usr/lib/aarch64-linux-gnu/wine64" ;;
  esac
}

# The --arch value that selects what quorvex_parse_arch selected, for the next script.
quorvex_arch_argument() {
  case "${quorvex_arches[*]}" in
    "x86 x64") echo both ;;
    "x86 x64 arm64") echo all ;;
    *) echo "${quorvex_arches[0]}" ;;
  esac
}

# Where scripts/setup.sh unpacks the ARM64 runtime (Debian's arm64 Wine and qemu-aarch64).
quorvex_arm64_runtime() {
  echo "${QUORVEX_ARM64_RUNTIME:-$quorvex_root/runtime/arm64}"
}
