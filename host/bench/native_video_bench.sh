#!/bin/bash
# Plays a generated 60 s 1920x1080 30 fps H.264/AAC file through the host with the GTK presenter
# under Xvfb at real-time speed (the native video test's program and page), and prints presented
# and expected frames, dropped frames, the audio/video offset the view measured, and CPU seconds
# per second of playback beside `ffmpeg -re -i FILE -f null -` on the same file.
# Usage: native_video_bench.sh BUILD_DIR   (an uninstrumented build, e.g. build/release)
set -euo pipefail
build=$(cd "$1" && pwd)
program="$build/testbin/ovidra_native_video_program"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/bench_1080p30.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -c:v libx264 -preset veryfast -g 30 \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$media"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
: > "$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf" WEBKIT_DISABLE_COMPOSITING_MODE=1
xvfb-run -a -s "-noreset -screen 0 1920x1200x24" dbus-run-session -- \
  /usr/bin/time -f "%U %S %e" -o "$work/host.time" "$program" "$media" bench > "$work/host.out" 2>&1 || true
/usr/bin/time -f "%U %S %e" -o "$work/ffmpeg.time" ffmpeg -hide_banner -loglevel error -nostdin -re -i "$media" \
  -f null - 

steps="$XDG_DATA_HOME/org.ovidra.desktop/state/search-history.json"
echo "host statistics: $(grep -o "bench {[^\"]*}" "$steps" || echo missing)"
echo "expected frames: 1800 (60 s at 30 fps)"
read -r hu hs he < "$work/host.time"
read -r fu fs fe < "$work/ffmpeg.time"
awk -v hu="$hu" -v hs="$hs" -v he="$he" -v fu="$fu" -v fs="$fs" -v fe="$fe" 'BEGIN {
  printf "host:   %.2f CPU s over %.1f s wall (%.3f CPU s per playback second, 60 s played)\n", hu + hs, he, (hu + hs) / 60
  printf "ffmpeg -re -f null: %.2f CPU s over %.1f s wall (%.3f CPU s per playback second)\n", fu + fs, fe, (fu + fs) / 60
  printf "ratio host / ffmpeg: %.2f\n", (hu + hs) / (fu + fs) }'
