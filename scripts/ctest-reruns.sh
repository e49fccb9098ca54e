#!/usr/bin/env bash
# The ctest presets repeat a failed test once and count it passed when the rerun passes; this makes
# those first-run failures visible.
#
#   ctest-reruns.sh run BUILD_DIR CTEST_ARGS...   runs ctest, then lists the tests of this run that
#                                                 failed before they passed; exits with ctest's status
#   ctest-reruns.sh summary BUILD_DIR...          lists them again for every build folder, with a count
#
# It reads BUILD_DIR/Testing/Temporary/LastTest.log, where ctest writes every try of every test as a
# block "N/M Test: NAME" ... "Test Passed." or "Test Failed.".
set -uo pipefail

reruns() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; next }
    /^Test Failed\./ { if (name != "") failed[name] = 1; name = ""; next }
    /^Test Passed\./ { if (name != "" && failed[name]) print name; name = ""; next }
  ' "$log"
}

case "${1:-}" in
  run)
    build="$2"
    shift 2
    rm -f "$build/Testing/Temporary/LastTest.log"
    ctest "$@"
    status=$?
    list=$(reruns "$build")
    if [ -n "$list" ]; then
      echo "Tests in $build that failed on their first run and passed on the rerun:"
      echo "$list" | sed 's/^/  /'
    fi
    exit $status
    ;;
  summary)
    shift
    total=0
    for build in "$@"; do
      list=$(reruns "$build")
      [ -n "$list" ] || continue
      echo "Needed a rerun in $build:"
      echo "$list" | sed 's/^/  /'
      total=$((total + $(echo "$list" | wc -l)))
    done
    echo "Tests that needed a rerun: $total"
    ;;
  *)
    echo "usage: $0 run BUILD_DIR CTEST_ARGS... | summary BUILD_DIR..." >&2
    exit 2
    ;;
esac
