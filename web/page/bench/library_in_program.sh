#!/bin/sh
# Library figure inside the program, not run by CI: from the click on the library in the sidebar
# to the first poster card, with 2,000 matched entries (each with its own poster) in the data
# folder, signed in to the fake cloud (median of warm runs; library_in_program.js drives the page).
#   library_in_program.sh <ovidra> <ovidra_fake_cloud> <ovidra_fake_tmdb> [runs]   (use the release build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
program=$1
runs=${4:-9}
run_begin '' 1800
check_mark='\[measure\]'
program_environment
start_fakes "$2" "$3"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
data="$XDG_DATA_HOME/org.ovidra.desktop"
films="$work/films"
mkdir -p "$data/tmdb-cache" "$films"

# Eight poster colours, 2,000 films in one local source.
for shade in 0 1 2 3 4 5 6 7; do
  ffmpeg -loglevel error -f lavfi -i "color=c=0x$(printf %02x $((30 + shade * 25)))5080:s=300x450" -frames:v 1 -y "$data/tmdb-cache/poster$shade.jpg"
done
node -e '
  const [data, films] = process.argv.slice(1);
  const fs = require("fs");
  const entries = [];
  for (let i = 0; i < 2000; i++) {
    const fileName = `Film.${String(i).padStart(4, "0")}.${1980 + (i % 40)}.mkv`;
    fs.writeFileSync(`${films}/${fileName}`, "");
    entries.push({ id: `entry-${i}`, fileName, title: `影片 ${i}`, tmdbId: 10000 + i, year: String(1980 + (i % 40)),
      kind: "movie", rating: 5 + (i % 50) / 10, genres: ["剧情"], overview: "测试影片", posterUrl: `${data}/tmdb-cache/poster${i % 8}.jpg`,
      cast: [], sourceId: "source-films", sourceType: "local", sourcePath: `${films}/${fileName}`, directory: films,
      size: 1, scrapeState: "matched", addedAt: 1700000000 + i });
  }
  fs.writeFileSync(`${data}/library.json`, JSON.stringify(entries));
  fs.writeFileSync(`${data}/library-sources.json`, JSON.stringify([{ id: "source-films", name: "电影", sourceType: "local", root: films, addedAt: 1700000000 }]));
' "$data" "$films"
{ printf 'globalThis.OVIDRA_MEASURE_RUNS = %d;\n' "$runs"; cat "$here/library_in_program.js"; } > "$work/measure.js"

start_program "$work/program.out" "$program"
follow_check '^\(done\|FAIL\)' 120
if check_lines | grep -q '^FAIL'; then check_failed 'the figure failed'; fi
# The first run fills the caches.
check_lines | sed -n 's/^run \([0-9]*\) library first render after \([0-9.]*\) ms.*/\1 \2/p' |
  awk '$1 > 1 { print $2 }' | sort -n > "$work/runs.ms"
cards=$(check_lines | sed -n 's/.*(\([0-9]*\) cards).*/\1/p' | tail -n 1)
median=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' "$work/runs.ms")
echo "library page with 2,000 entries in the program, click to first poster card: median $median ms over $runs warm runs ($cards cards on the first page)"
