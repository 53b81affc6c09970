#!/usr/bin/env bash
# quorvex_wine_start's wineserver (scripts/wine-env.sh) beside one that already runs for the
# prefix: none running, it starts a persistent one of its own; one that ends within the wait
# (as a server does a few seconds after its last program) is waited for, and then it starts its
# own; one that stays (a persistent server of a shell's quorvex_wine_start) is used, with a
# message, and left running. Never a silent exit: wineserver -p answers 2 while a server is up.
# The prefix is an empty folder: a wineserver needs no more.
#
# usage: wine_server_start.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
export WINEPREFIX=$prefix
trap 'wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_server: quorvex_wineserver_persistent under set -e, as the scripts call it; prints its
# result ("own", "used" or "exit N") on stdout, and its messages go to $prefix.err.
start_server() {
  (
    set -e
    source "$root/scripts/wine-env.sh"
    export WINEPREFIX=$prefix
    if quorvex_wineserver_persistent; then echo own; else echo used; fi
  ) 2>"$prefix.err" || echo "exit $?"
}

# running: a server of the prefix is still up after a second.
running() {
  local status=0
  timeout 1 wineserver -w || status=$?
  [ "$status" -eq 124 ]
}

# None running: its own, persistent.
result=$(start_server)
[ "$result" = own ] || fail "no server running: '$result', $(cat "$prefix.err")"
running || fail "its own server does not stay"
wineserver -k
wineserver -w

# One that ends within the wait, 2 s from now: waited for, then its own.
wineserver -p
(sleep 2 && wineserver -k) &
ender=$!
began=$SECONDS
result=$(QUORVEX_WINESERVER_WAIT=10 start_server)
[ "$result" = own ] || fail "an ending server: '$result', $(cat "$prefix.err")"
grep -q "is running: waiting up to 10 s" "$prefix.err" || fail "an ending server: no message: $(cat "$prefix.err")"
[ $((SECONDS - began)) -le 8 ] || fail "an ending server: waited $((SECONDS - began)) s"
wait "$ender"
running || fail "after the ending server: its own server does not stay"
wineserver -k
wineserver -w

# One that stays: used, said so, and left running.
wineserver -p
began=$SECONDS
result=$(QUORVEX_WINESERVER_WAIT=1 start_server)
[ "$result" = used ] || fail "a staying server: '$result', $(cat "$prefix.err")"
grep -q "still running after 1 s: using it" "$prefix.err" ||
  fail "a staying server: no message: $(cat "$prefix.err")"
[ $((SECONDS - began)) -le 5 ] || fail "a staying server: waited $((SECONDS - began)) s"
running || fail "the staying server was stopped"

rm -f "$prefix.err"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "quorvex_wine_start started, waited for and used a running wineserver as it should"
