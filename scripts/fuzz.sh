#!/usr/bin/env bash
# Runs the fuzz targets for longer than make test does:
#   scripts/fuzz.sh [SECONDS [TARGET...]]     (default: 600 s each, every target in turn)
# Builds the fuzz preset first. Each target starts from its checked-in seeds (fuzz/corpus/<target>)
# and keeps what it finds in build/fuzz/fuzz/work/<target>/corpus, so a later run goes on from there;
# a crashing input is written to build/fuzz/fuzz/work/<target>/artifacts and the script stops there.
# More libFuzzer flags can be given in FUZZ_FLAGS (for example FUZZ_FLAGS="-jobs=2 -workers=2").
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_round_trip_fuzz url_parse_fuzz base64_fuzz media_open_fuzz sacd_parse_fuzz catalog_text_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-3}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  work=build/fuzz/fuzz/work/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "fuzz: $target for $seconds s"
  # shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" ${FUZZ_FLAGS:-} "$work/corpus" "fuzz/corpus/$target"
done
