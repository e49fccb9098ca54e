#!/bin/sh
# CPU of the program (WebKit processes included) while a player window plays a generated 1080p30
# file for 30 s with the page shown, against the same playback with the page's root hidden, using
# the player check's program and driver (tests/player-check). Prints both figures and the share
# the page adds.
#   player_cpu_in_program.sh <build dir>   (an uninstrumented build, e.g. build/release)
set -eu
program="$(cd "$1" && pwd)/testbin/ovidra_player_check_program"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=45" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=45" -c:v libx264 -preset veryfast -g 30 \
  -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/measure-visible.mp4"
cp "$work/measure-visible.mp4" "$work/measure-hidden.mp4"

cat > "$work/run.sh" <<'RUN'
#!/bin/sh
# One playback: clock ticks of the program and all its descendants between the driver's marks,
# printed as the last line (the session bus may print before it).
set -eu
program=$1 media=$2 log=$3
export HOME="$(dirname "$log")/home-$$" OVIDRA_SECRET_STORE=file GTK_A11Y=none OVIDRA_WEBVIEW_CONSOLE=1
export XDG_DATA_HOME="$HOME/data" XDG_RUNTIME_DIR="$HOME/run" WEBKIT_DISABLE_COMPOSITING_MODE=1
export ALSA_CONFIG_PATH="$HOME/asound.conf"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" && : > "$ALSA_CONFIG_PATH"
"$program" "$media" > "$log" 2>&1 &
pid=$!
tree() { echo "$1"; for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done; }
ticks() { total=0; for p in $(tree "$pid"); do
  set -- $(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null || echo); [ $# -ge 13 ] && total=$((total + ${12} + ${13})); done; echo "$total"; }
until grep -q 'OVIDRA_PLAYER_CHECK measure start' "$log"; do sleep 0.05; kill -0 "$pid" || exit 1; done
start=$(ticks)
until grep -q 'OVIDRA_PLAYER_CHECK measure end' "$log"; do sleep 0.05; kill -0 "$pid" || exit 1; done
end=$(ticks)
kill "$pid"; wait "$pid" 2>/dev/null || true
echo $((end - start))
RUN
chmod +x "$work/run.sh"
hz=$(getconf CLK_TCK)
for mode in visible hidden; do
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- "$work/run.sh" "$program" "$work/measure-$mode.mp4" \
    "$work/$mode.log" > "$work/$mode.ticks"
done
awk -v v="$(tail -n 1 "$work/visible.ticks")" -v h="$(tail -n 1 "$work/hidden.ticks")" -v hz="$hz" 'BEGIN {
  printf "page shown:  %.3f CPU s per playback second (30 s of 1080p30)\n", v / hz / 30
  printf "page hidden: %.3f CPU s per playback second\n", h / hz / 30
  printf "the page adds %.1f %%\n", (v - h) * 100 / h }'
