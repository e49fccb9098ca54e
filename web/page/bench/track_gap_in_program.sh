#!/bin/sh
# The silence between the songs of an album in the program, not run by CI: three generated 6 s
# songs (a steady tone each, tagged, with an embedded cover; OVIDRA_MEASURE_NO_COVER=1 leaves the
# cover out) in a player window's playlist, played through from the first, once with the window
# shown and once hidden (the mini presentation a song from the library plays in). For each move to
# the next song it prints, on the page's clock and from the end of the song's sound (its last
# running position plus what was left, or the moment the next open shut it down, whichever came
# first): when the core's end was first read, when the page sent the next open, when the open and
# the play were answered, and when the next song's sound began (its first running position less
# that position) — the gap. Also how often the page read the status (its poll is every 500 ms).
# OVIDRA_MEASURE_EVENTS=1 also lists the commands and states. The page script is
# track_gap_in_program.js.
#   track_gap_in_program.sh <ovidra>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1400x900 "$0" "$@"
program=$1
run_begin "${OVIDRA_MEASURE_SHOTS:-}" 300
check_mark='\[measure\]'
program_environment
mkdir -p "$work/专辑"
songs=
ffmpeg -v error -f lavfi -i "gradients=s=320x320:c0=0x2f8cff:c1=0xff6a3d:d=1" -frames:v 1 "$work/cover.png"
for n in 1 2 3; do
  song="$work/专辑/0$n.mp3"
  if [ -n "${OVIDRA_MEASURE_NO_COVER:-}" ]; then
    ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + 100 * n)):sample_rate=44100:duration=6" -c:a libmp3lame -b:a 128k \
      -metadata title="第${n}首" -metadata album=测试专辑 -metadata track=$n "$song"
  else
    ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + 100 * n)):sample_rate=44100:duration=6" -i "$work/cover.png" \
      -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 \
      -metadata title="第${n}首" -metadata album=测试专辑 -metadata track=$n -metadata:s:v comment="Cover (front)" "$song"
  fi
  songs="$songs${songs:+,}\"$song\""
done
for presentation in window mini; do
{ printf 'globalThis.OVIDRA_MEASURE_SONGS = [%s]; globalThis.OVIDRA_MEASURE_PRESENTATION = "%s";\n' "$songs" "$presentation"
  cat "$here/track_gap_in_program.js"; } > "$work/measure.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
rm -rf "$HOME" "$XDG_DATA_HOME" && mkdir -p "$HOME"
start_program "$work/program.out" "$program"
follow_check '^[0-9.]* \(done\|FAIL\)' 90
stop_program
check_lines > "$work/lines"
[ -z "${OVIDRA_MEASURE_EVENTS:-}" ] || grep -v ' position ' "$work/lines" | sed 's/^/  /'
echo "the player window shown as: $presentation"
# Per move: A = the song before, B = the song after.
awk '
  function median(values, count,    i, j, t) {
    for (i = 2; i <= count; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
    return values[int((count + 1) / 2)] }
  $2 == "position" { song = $3; at = $1; pos = $4; state = $5
    if (state == "playing" && dur[song] > 0) endAt[song] = at + (dur[song] - pos) * 1000
    if (state == "playing" && pos > 0.02 && !(song in beganAt)) { beganAt[song] = at - pos * 1000; order[++n] = song }
    next }
  $2 == "core-open" { coreOpen[$3] = $4 }
  $2 == "status" { dur[$3] = $NF; if ($4 == "completed") doneAt[$3] = $1 }
  $2 == "sent" && $3 == "open_playback_core_media" { opens[++k] = $1 }
  $2 == "answered" && $3 == "open_playback_core_media" { opened[++m] = $1 }
  $2 == "answered" && $3 == "play_playback_core" { if (m && !(m in played)) played[m] = $1 }
  $2 == "sent" && $3 == "get_playback_core_status" { if (lastPoll) { step = $1 - lastPoll; steps[++q] = step; if (step > most) most = step } lastPoll = $1 }
  END {
    if (q) printf "the page read the status every %.0f ms at the median, %.0f ms at most\n", median(steps, q), most
    for (i = 2; i <= n; i++) { a = order[i - 1]; b = order[i]
      end = endAt[a]; if (opens[i] < end) end = opens[i]
      printf "%s -> %s: from the end of its sound, completed seen %+.0f ms, next open sent %+.0f, answered %+.0f (the core opened in %d ms), play answered %+.0f, sound began %+.0f ms (the gap)\n",
        a, b, doneAt[a] - end, opens[i] - end, opened[i] - end, coreOpen[b], played[i] - end, beganAt[b] - end }
  }' "$work/lines"
done
