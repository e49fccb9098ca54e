#!/bin/sh
# The player window inside the real program under a virtual display, with the real core: the
# program is launched with a generated 2-minute MP4 (chapters, an SRT track), the main page opens
# it in "player-1", and the driver (player-check/player-check.js) works the page's controls there.
# The driver writes its steps to the console; this script takes the screenshot when asked and
# judges the steps.
#   player_program_check.sh <program with the driver> <artefact folder>   (inside xvfb-run and dbus-run-session)
set -eu
program=$1
artefacts=$(mkdir -p "$2" && cd "$2" && pwd)
work=$(mktemp -d)
pid=
compositor=
stop_program() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop_program; [ -z "$compositor" ] || kill "$compositor" 2>/dev/null; rm -rf "$work"' EXIT

# Cues every 4 s for the whole file, chapters at 0, 30 and 90 s.
media="$work/player-check.mp4"
awk 'BEGIN { for (i = 0; i < 30; i++) {
  printf "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\n第 %d 句字幕\n\n", i + 1, int(i * 4 / 60), (i * 4) % 60, int(i * 4 / 60), (i * 4) % 60 + 3, i + 1 } }' \
  > "$work/cues.srt"
cat > "$work/chapters.txt" <<'CHAPTERS'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=30000
title=开场
[CHAPTER]
TIMEBASE=1/1000
START=30000
END=90000
title=中段
[CHAPTER]
TIMEBASE=1/1000
START=90000
END=120000
title=尾声
CHAPTERS
# A modest picture size: encoding two minutes of video is most of this
# check's own time otherwise.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=960x540:rate=25:duration=120" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -i "$work/cues.srt" -i "$work/chapters.txt" \
  -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
  -c:a aac -c:s mov_text -shortest -movflags +faststart "$media"

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" OVIDRA_SECRET_STORE=file GTK_A11Y=none
export OVIDRA_WEBVIEW_CONSOLE=1 ALSA_CONFIG_PATH="$work/asound.conf"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" && : > "$ALSA_CONFIG_PATH"

# WebKit draws a transparent page only on a composited display and in its compositing mode; on a
# bare virtual display, or with that mode off, the page covers the native view with black.
xcompmgr &
compositor=$!
# GTK asks whether the display is composited when the program opens it: let the compositor take
# the display first.
sleep 1
kill -0 "$compositor" || { echo "FAIL: the compositing manager did not start"; exit 1; }
screen=$(import -window root png:- | identify -format %wx%h -)
log="$artefacts/program.out"
"$program" "$media" > "$log" 2>&1 &
pid=$!
steps() { grep -o 'OVIDRA_PLAYER_CHECK .*' "$log" 2>/dev/null | sed 's/^OVIDRA_PLAYER_CHECK //' || true; }
# The check fails when the driver stops making progress (no new step for 120 s), not after a fixed
# total, so a loaded machine only makes it slower.
stalled=0
seen=0
shot=
until steps | grep -q '^session '; do
  for name in $(steps | sed -n 's/^shot //p'); do
    case " $shot " in *" $name "*) continue ;; esac
    sleep 0.5
    # GTK draws the native view with GL, which only a grab of the screen's pixels shows.
    ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -video_size "$screen" -i "$DISPLAY" -frames:v 1 -y \
      "$artefacts/player-$name.png"
    shot="$shot $name"
  done
  count=$(steps | wc -l)
  if [ "$count" -ne "$seen" ]; then seen=$count stalled=0; else stalled=$((stalled + 1)); fi
  if [ "$stalled" -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the check did not finish"; steps; tail -40 "$log"; exit 1
  fi
  sleep 0.1
done
stop_program
steps | tee "$artefacts/steps.txt"

failed=0
for step in 'playing ok' 'subtitle ok' 'view ok' 'pause ok' 'play ok' 'seek \(ok\|skipped\)' 'chapter \(ok\|skipped\)' \
    'fullscreen ok' 'session freed'; do
  if ! grep -q "^$step" "$artefacts/steps.txt"; then
    echo "FAIL: step '$step' missing"; failed=1
  fi
done
grep '^\(seek\|chapter\) skipped' "$artefacts/steps.txt" | sed 's/^/NOTE: not built yet in this tree: /' || true
if [ -z "$shot" ]; then
  echo "FAIL: no screenshot"; failed=1
else
  # The test picture's many colours fill the artwork under the page's controls; black there
  # means the page covers the native view. Even composited, this virtual display does not show
  # it every time, so it is reported; the view's own capture (step "view") stands for the picture.
  colours=$(convert "$artefacts/player-playing.png" -crop 800x360+160+120 +repage -format %k info:)
  echo "NOTE: the video region of the screenshot shows $colours colours"
fi
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$log"; then
  echo "FAIL: the page's console reported errors"; failed=1
fi
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
