# Sourced by the end-to-end tests that look at a report as a person would: Debian's Chromium,
# headless, offline and with a fresh profile each time, loads a page and prints its DOM (after
# its load), its console lines, or a screenshot; and it counts a screenshot's distinct colours,
# through tests/report_colour_count.html, so that no other image tool is needed.
#
# browser_dir must name a folder of the test's own (profiles, logs and shots go there).

report_browser_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Chromium with the flags that keep it offline and quiet: no GPU, no QUIC, no first-run, no
# background networking, component updates or sync, a profile of its own; no sandbox only as
# root, where Chromium refuses to start with it.
browser() {
  local profile
  profile=$(mktemp -d "$browser_dir/profile.XXXXXX")
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$profile" \
    --enable-logging=stderr --v=0 "$@"
  local result=$?
  rm -rf "$profile"
  return $result
}

# browse_dom FILE DOM LOG: the page's DOM after its load into DOM, Chromium's log (with the
# page's console lines, marked ":CONSOLE") into LOG.
browse_dom() {
  browser --virtual-time-budget=5000 --dump-dom "file://$1" >"$2" 2>"$3"
}

# browse_screenshot FILE PNG: a screenshot of the page, 1100 pixels wide.
browse_screenshot() {
  browser --hide-scrollbars --window-size=1100,1600 --screenshot="$2" "file://$1" \
    >/dev/null 2>"$browser_dir/screenshot.log"
}

# count_colours PNG: prints the number of distinct colours in the picture (nothing when it
# could not be loaded).
count_colours() {
  browser --allow-file-access-from-files --virtual-time-budget=5000 --dump-dom \
    "file://$report_browser_dir/report_colour_count.html?shot=file://$1" 2>/dev/null |
    sed -n 's/.*<p id="result">colours \([0-9]*\) .*/\1/p'
}

# The console lines of a page in a log that browse_dom wrote.
console_lines() {
  grep -F ':CONSOLE' "$1"
}
