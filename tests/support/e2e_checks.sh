# Sourced by the end-to-end shell tests that check a command's exit code and output: the test
# runs each command with its output in $out (and its standard error in $err, when it keeps that
# apart) and its exit code in $status; each failed check is printed with that output and counted
# in $failures.
failures=0
status=0

fail() {
  echo "FAILED: $*"
  echo "--- exit code $status; output:"
  cat "$out"
  if [ -n "${err:-}" ]; then
    echo "--- stderr:"
    cat "$err"
  fi
  echo "---"
  failures=$((failures + 1))
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "$2: exit code $status, expected $1"
}

# A line of the output that matches the extended regular expression.
expect_line() {
  grep -Eq -- "$1" "$out" || fail "$2: no output line matches /$1/"
}

# Ends the test: exit code 1 after a failed check, which keeps the test's own Wine prefix for a
# look; when all passed, the prefix (more than a gigabyte) goes. Its registry goes with it, so
# the registrations need no undoing, and the exit trap that undoes them goes first: a Wine
# command now would make the prefix anew.
finish_checks() {
  rm -f "$out" ${err:+"$err"}
  if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
  fi
  trap - EXIT
  "${WINESERVER:-wineserver}" -k 2>/dev/null
  rm -rf "$WINEPREFIX"
  echo "all checks passed"
}
