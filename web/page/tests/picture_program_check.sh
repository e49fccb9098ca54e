#!/bin/sh
# The player window's picture inside the real program under a virtual display, with the real core:
# stills of flat colour patches (HDR10, HLG, Dolby Vision profile 5 with a reshaping RPU, SDR
# BT.709) play one after another; for each the driver (player-check/player-check.js, its
# "picture-" steps) asks for a screenshot and hands over the view's own picture, and the judge
# compares it with the reference rendering: median CIEDE2000 at most 3 for HDR, every patch within
# 1 of its exact decode for SDR, the grey ramp in order and neutral. The screenshot's video area is
# judged the same way when the virtual display shows the native view under the page.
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
  follow_check '^session ' 150
  stop_program
  check_lines > "$artefacts/steps-$kind.txt"
  [ -f "$artefacts/picture-playing.png" ] && mv "$artefacts/picture-playing.png" "$artefacts/screen-$kind.png"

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
  # The screenshot: where the still's first and last patches sit on screen (the video is centred
  # in the window's video area at the still's aspect); judged when the native view shows there.
  if [ -f "$artefacts/screen-$kind.png" ]; then
    region=$(convert "$artefacts/screen-$kind.png" -fuzz 3% -trim -format '%w %h %X %Y' info: 2>/dev/null || echo)
    echo "== $kind: the screenshot's video area ($region)"
    read -r w h x y <<EOR
$region
EOR
    if [ -n "${y:-}" ] && "$tool" judge "$kind" "$media" "$artefacts/screen-$kind.png" "${x#+}" "${y#+}" "$w" "$h" \
        > "$artefacts/screen-$kind.txt" 2>&1; then
      tail -n 1 "$artefacts/screen-$kind.txt"
    else
      echo "NOTE: $kind: the screenshot does not show the native view's picture as the still ($(tail -n 1 "$artefacts/screen-$kind.txt" 2>/dev/null))"
    fi
  fi
  console_clean "$program_log" || failed=1
done
check_result "$failed"
