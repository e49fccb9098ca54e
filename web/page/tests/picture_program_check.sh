#!/bin/sh
# The player window's picture inside the real program under a virtual display, with the real core:
# stills of flat colour patches (HDR10, HLG, Dolby Vision profile 5 with a reshaping RPU, SDR
# BT.709) play one after another; for each the driver (player-check/player-check.js, its
# "picture-" steps) asks for a screenshot and hands over the view's own picture, and the judge
# compares it with the reference rendering: median CIEDE2000 at most 3 for HDR, every patch within
# 1 of its exact decode for SDR, the grey ramp in order and neutral. The screenshot is judged the
# same way where it shows the still (this virtual display does not always show the native view
# under the page; then the view's own picture stands for it, and the run says so). The HDR files'
# posters (the recent list's pictures) are judged by the same reference. Last, an RGB 4:4:4 HEVC
# file plays and shows its colour.
#   picture_program_check.sh <program with the driver> <picture_patches tool> <artefact folder>
#   (inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$3" 420

program=$1
tool=$2
program_environment composited
failed=0
for kind in hdr10 hlg dovi sdr; do
  check_step="making the $kind still"
  media="$work/picture-$kind.mkv"
  "$tool" make "$kind" "$media" 12

  check_step="the driver playing the $kind still"
  start_program "$artefacts/program-$kind.out" "$program" "$media"
  # The end line is matched anywhere: the view's own closing line on standard error can run
  # into it.
  follow_check 'session freed' 150
  stop_program
  check_lines > "$artefacts/steps-$kind.txt"
  [ ! -f "$artefacts/picture-$kind.png" ] || mv "$artefacts/picture-$kind.png" "$artefacts/screen-$kind.png"

  check_step="judging the $kind picture"
  url=$(sed -n 's/^picture capture data:image\/png;base64,\([A-Za-z0-9+/=]*\).*/\1/p' "$artefacts/steps-$kind.txt" | head -n 1)
  if [ -z "$url" ]; then
    echo "FAIL: $kind: no picture from the view"; grep -v '^picture capture' "$artefacts/steps-$kind.txt" || true
    failed=1
    continue
  fi
  printf '%s' "$url" | base64 -d > "$artefacts/view-$kind.png"
  echo "== $kind: the view's picture"
  if ! "$tool" judge "$kind" "$media" "$artefacts/view-$kind.png"; then
    echo "FAIL: $kind: the view's picture is off the reference"; failed=1
  fi
  # The screenshot: the still found on it (the player window opens at the top left, sized to the
  # video) and judged there, when this virtual display shows the native view under the page.
  if [ -f "$artefacts/screen-$kind.png" ]; then
    echo "== $kind: the screenshot"
    status=0
    "$tool" judge "$kind" "$media" "$artefacts/screen-$kind.png" find > "$artefacts/screen-$kind.txt" 2>&1 || status=$?
    case $status in
      0) head -n 1 "$artefacts/screen-$kind.txt"; tail -n 1 "$artefacts/screen-$kind.txt" ;;
      3) echo "NOTE: $kind: the virtual display did not show the native view on the screenshot" ;;
      *) cat "$artefacts/screen-$kind.txt"; echo "FAIL: $kind: the screenshot's picture is off the reference"; failed=1 ;;
    esac
  else
    echo "FAIL: $kind: no screenshot"; failed=1
  fi
  # The file's poster, the picture the recent list shows: in the same colours as the view (JPEG,
  # so judged by the HDR rule only). A Dolby Vision profile 5 file may give none here (its picture
  # is only shown rebuilt by the core); the page then takes the core's first picture.
  if [ "$kind" != sdr ]; then
    poster=$(sed -n 's/^picture poster \([^ ]*\).*/\1/p' "$artefacts/steps-$kind.txt" | head -n 1)
    if [ -n "$poster" ] && [ "$poster" != none ] && [ -f "$poster" ]; then
      convert "$poster" "$artefacts/poster-$kind.png"
      echo "== $kind: the poster"
      if ! "$tool" judge "$kind" "$media" "$artefacts/poster-$kind.png"; then
        echo "FAIL: $kind: the poster is off the reference"; failed=1
      fi
    elif [ "$kind" = dovi ]; then
      echo "NOTE: dovi: no poster from the file itself"
    else
      echo "FAIL: $kind: no poster"; failed=1
    fi
  fi
  console_clean "$program_log" || failed=1
done
# A complete RGB 4:4:4 HEVC file (planar GBR, a flat R 192, G 48, B 96, with sound) plays: the
# view shows its colour, and no error line comes.
check_step='making the RGB 4:4:4 still'
media="$work/picture-rgb.mkv"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "color=c=0xC03060:size=320x240:rate=25:duration=12" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=12" -c:v libx265 -preset ultrafast -pix_fmt gbrp \
  -x265-params log-level=error -c:a aac -shortest "$media"
check_step='the driver playing the RGB 4:4:4 still'
start_program "$artefacts/program-rgb.out" "$program" "$media"
follow_check 'session freed' 150
stop_program
check_lines > "$artefacts/steps-rgb.txt"
check_step='judging the RGB 4:4:4 picture'
url=$(sed -n 's/^picture capture data:image\/png;base64,\([A-Za-z0-9+/=]*\).*/\1/p' "$artefacts/steps-rgb.txt" | head -n 1)
if ! grep -q '^picture playing ok' "$artefacts/steps-rgb.txt" || [ -z "$url" ]; then
  echo "FAIL: rgb: the file did not play"; cat "$artefacts/steps-rgb.txt"; failed=1
else
  printf '%s' "$url" | base64 -d > "$artefacts/view-rgb.png"
  colour=$(convert "$artefacts/view-rgb.png" -gravity center -crop 16x16+0+0 +repage -scale 1x1\! \
    -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:)
  echo "== rgb: the view shows $colour (made as 192 48 96)"
  set -- $colour
  if [ $(( ($1 - 192) * ($1 - 192) + ($2 - 48) * ($2 - 48) + ($3 - 96) * ($3 - 96) )) -gt 48 ]; then
    echo "FAIL: rgb: the view's colour is off"; failed=1
  fi
fi
console_clean "$program_log" || failed=1
check_result "$failed"
