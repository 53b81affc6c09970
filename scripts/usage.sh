# Sourced by the scripts: their usage, which is the comment block at their head, and how they
# refuse what they do not take. Asking for help, or a bad argument, does nothing else: each script
# looks at its arguments before it installs, builds or starts anything.

# Prints the calling script's leading comment block, without the comment marks.
quorvex_usage() {
  awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

# Prints the usage and exits 0 when -h or --help is among the arguments (before a "--").
quorvex_help_exit() {
  local argument
  for argument in "$@"; do
    case $argument in
      -h | --help) quorvex_usage; exit 0 ;;
      --) return 0 ;;
    esac
  done
}

# Makes a command whose failure ends the script (set -e) say so: which command, its exit status
# and where, on standard error. A script calls it once; what sources these files without set -e
# (the tests' shell scripts) handles failures itself.
quorvex_say_why_on_error() {
  set -E
  trap 'quorvex_stopped $? "$BASH_COMMAND" "${BASH_SOURCE[0]##*/}" "$LINENO"' ERR
}

# quorvex_stopped STATUS COMMAND FILE LINE
quorvex_stopped() {
  echo "$(basename "$0"): stopped: \"$2\" failed with exit status $1 ($3, line $4)" >&2
}

# Refuses the command line: the reason on standard error, then exit 2.
quorvex_usage_error() {
  echo "$(basename "$0"): $* (see --help)" >&2
  exit 2
}

# Refuses an option given without its value: quorvex_need_value OPTION "$#" [VALUE].
quorvex_need_value() {
  if [ "$2" -lt 2 ] || [[ ${3:-} == -* && ${3:-} != -[0-9]* ]]; then
    quorvex_usage_error "$1 needs a value"
  fi
}

# Refuses a value that is not a whole number from 1 up: quorvex_need_count OPTION VALUE.
quorvex_need_count() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] || quorvex_usage_error "$1 takes a whole number from 1 up, not '$2'"
}
