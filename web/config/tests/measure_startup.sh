#!/bin/sh
# Time from process start to the main window's page load event, with a warm cache.
#   measure_startup.sh <path to webview_shell_page_test> [runs]
# The first run fills the cache and is not counted; each later run prints its figure, then the median.
set -eu
test_program=$1
runs=${2:-5}
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
measure() {
  GTK_A11Y=none OVIDRA_SHELL_TEST_CACHE=$cache xvfb-run -a -s "-noreset -screen 0 1600x1000x24" dbus-run-session -- \
    "$test_program" --gtest_filter=ShellPage.BothWindowsReportedAndTheRunEndedCleanly 2>/dev/null |
    sed -n 's/^page load event after \([0-9.]*\) ms.*/\1/p'
}
measure >/dev/null
figures=""
i=0
while [ "$i" -lt "$runs" ]; do
  figure=$(measure)
  echo "run $((i + 1)): ${figure} ms"
  figures="$figures $figure"
  i=$((i + 1))
done
echo "$figures" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { printf "median: %s ms\n", v[int((NR + 1) / 2)] }'
