#!/bin/sh
# The first seconds after an open, as the user sees them: the real program under a composited
# virtual display is handed a 16 s clip on its command line (its frame number drawn into the
# picture, and a tone), plays it 6 s in a player window and closes it; the main window then opens it
# again from the home page's recent list, where it resumes. One ffmpeg captures the screen
# throughout; first_seconds_judge.mjs reads the picture's time from the capture and judges, for each
# open, what the player's clock read against it in the first seconds the picture moves, and that
# the picture never jumps ahead. Twice: with its sound through a private sound server (a null
# sink, as on a desktop) and with no sound device at all.
# first_seconds_program_check.js drives the page.
#   first_seconds_program_check.sh <ovidra> <artefact folder>   (inside xvfb-run and dbus-run-session)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/program_run.sh"
program=$1
run_begin "$2" 400
fps=30

check_step='making the clip'
# Columns of a twelfth of the width after a red one: Gray code of the frame number, white for 1.
columns=
for k in $(seq 1 12); do
  bit=$((12 - k))
  columns="$columns,drawbox=x=$k*iw/14:y=0:w=iw/14+1:h=ih:color=white:t=fill:enable='mod(floor(n/pow(2\\,$bit))+floor(n/pow(2\\,$((bit + 1))))\\,2)'"
done
clip="$work/first-seconds.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "color=c=black:s=640x360:r=$fps:d=16" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=16" \
  -vf "drawbox=x=0:y=0:w=iw/14:h=ih:color=red:t=fill,drawbox=x=13*iw/14:y=0:w=iw/14+1:h=ih:color=red:t=fill$columns,drawtext=text='%{pts\\:hms}':fontsize=36:fontcolor=yellow:box=1:boxcolor=black:x=200:y=300" \
  -c:v libx264 -preset veryfast -g $fps -pix_fmt yuv420p -c:a aac -shortest "$clip"

program_environment composited

# capture_written_to <wall clock> <capture's start> <its progress file>: waits (2 minutes at most)
# until the capture has written its pictures up to that time. On a loaded machine its encoder falls
# behind what it grabs, and the interrupt that ends it drops every picture not written yet.
capture_written_to() {
  local span written tries=0
  span=$(echo "$1 $2" | awk '{ printf "%d", ($1 - $2) * 1000000 }')
  while [ "$tries" -lt 1200 ]; do
    written=$(sed -n 's/^out_time_us=\([0-9]*\)$/\1/p' "$3" 2>/dev/null | tail -n 1)
    [ -z "$written" ] || [ "$written" -lt "$span" ] || return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  echo "the capture wrote only to ${written:-0} us of the ${span} us the run took" >&2
}

# one_run <name> <with a sound server: 1 or 0>: a fresh home each ("sound" and "silent").
one_run() {
  local name=$1 sound=$2 capture
  check_step="playing the clip twice, $name"
  export HOME="$work/$name/home"
  export XDG_DATA_HOME="$HOME/data"
  mkdir -p "$XDG_DATA_HOME"
  sound_server=
  [ "$sound" = 0 ] || start_sound_server "$work/$name/sound"
  export OVIDRA_WEBVIEW_CHECK_SCRIPT="$here/first_seconds_program_check.js"
  # Stamped with the wall clock, as the page's lines are.
  capture_began=$(date +%s.%N)
  ffmpeg -hide_banner -loglevel error -nostdin -y -thread_queue_size 4096 -f x11grab -framerate 40 \
    -video_size "$screen_size" -i "$DISPLAY+0,0" -copyts -fps_mode passthrough \
    -vf "scale=iw/4:ih/4,format=rgb24" -c:v ffv1 -progress "$work/$name/capture.progress" \
    "$work/$name/screen.nut" 2>"$work/$name/capture.err" &
  capture=$!
  sleep 1
  start_program "$artefacts/program-$name.out" "$program" "$clip"
  follow_check '^\(end\|FAIL\)' 120
  stop_program
  capture_written_to "$(date +%s.%N)" "$capture_began" "$work/$name/capture.progress"
  kill -INT "$capture" 2>/dev/null || true
  wait "$capture" || true
  stop_sound_server
  unset OVIDRA_WEBVIEW_CHECK_SCRIPT
  if check_lines | grep -q '^FAIL'; then
    echo "FAIL: $name: $(check_lines | grep '^FAIL')"
    return 1
  fi
  check_step="judging the run $name"
  echo "$name:"
  ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$work/$name/screen.nut" > "$work/$name/screen.stamps"
  ffmpeg -hide_banner -loglevel error -nostdin -i "$work/$name/screen.nut" -fps_mode passthrough -enc_time_base -1 -f rawvideo -pix_fmt rgb24 - |
    node "$here/first_seconds_judge.mjs" - "$work/$name/screen.stamps" $(($(echo "$screen_size" | cut -dx -f1) / 4)) \
      $(($(echo "$screen_size" | cut -dx -f2) / 4)) "$artefacts/program-$name.out" "$fps" > "$work/$name/judged" || true
  sed 's/^/  /' "$work/$name/judged"
  grep -q '^FAIL' "$work/$name/judged" || return 0
  # The capture, to look at beside the log.
  cp "$work/$name/screen.nut" "$artefacts/screen-$name.nut"
  return 1
}

failed=0
one_run sound 1 || failed=1
one_run silent 0 || failed=1
check_result "$failed"
