#!/bin/bash
# Picture against sound as the user gets them: a clip with a white frame and a 40 ms beep on the
# same media instant every second, played by the program (the native video test's program, GTK
# presenter, sound through the sound server) and by mpv (--vo=x11 with --ao=pulse and --ao=alsa,
# ALSA's default routed to the same server), one after another in the same run, on a private
# PulseAudio daemon with a null sink under Xvfb. One ffmpeg captures the screen (x11grab, 100 fps)
# and the sink's monitor together, both stamped with the wall clock; each flash is paired with the
# beep within half a second of it. Offsets in ms, + when the sound comes late. Prints, per player
# and round: pairs, median, p10..p90, the largest, and the pairs past ±45 ms (where a lip-sync
# error is noticed). The rig's own offset (capture stamping) is the same for every player, so the
# difference to mpv is the figure to read.
# Usage: av_sync_bench.sh BUILD_DIR [ROUNDS] [SECONDS] [PLAYERS...]   (an uninstrumented build, e.g.
# build/release; PLAYERS of ovidra mpv-pulse mpv-alsa, all three by default). VERBOSE=1 prints every pair.
# Pin it with taskset to a few cores; it prints the load average it ran under.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-1}
seconds=${3:-60}
players=("${@:4}")
[ ${#players[@]} -gt 0 ] || players=(ovidra mpv-pulse mpv-alsa)
program="$build/testbin/ovidra_native_video_program"
work=$(mktemp -d /tmp/ovidra-avsync.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
width=1280
height=720

clip="$work/flash_beep.mp4"
ffmpeg -hide_banner -loglevel error -nostdin \
  -f lavfi -i "color=c=black:s=${width}x${height}:r=30:d=$seconds" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$seconds" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\,30)\,1)'" \
  -af "volume=volume=0:enable='gte(mod(t\,1)\,0.04)'" \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -movflags +faststart "$clip"

# The sound server: a null sink that never rewinds, so its monitor is what a listener hears.
mkdir -p "$work/pulse" && chmod 700 "$work/pulse"
cat > "$work/pulse/server.pa" <<PA
load-module module-null-sink sink_name=null rate=48000 format=s16le channels=2 norewinds=1
set-default-sink null
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
PA
echo "autospawn = no" > "$work/pulse/client.conf"
export PULSE_SERVER="unix:$work/pulse/native" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n -F "$work/pulse/server.pa" --daemonize=no \
  --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=file:"$work/pulse/log" &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null

# ALSA's default through the same server, for mpv --ao=alsa.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$work/asound-pulse.conf"

display=$((90 + $$ % 100))
Xvfb ":$display" -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 2>/dev/null &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

capture() {  # OUT_PREFIX: runs until killed
  ffmpeg -hide_banner -loglevel error -nostdin -thread_queue_size 4096 \
    -f x11grab -framerate 100 -video_size "${width}x${height}" -i "$DISPLAY+0,0" \
    -thread_queue_size 4096 -f pulse -fragment_size 1920 -i null.monitor -copyts \
    -map 0:v -vf "scale=32:18,format=gray" -c:v rawvideo "$1.video.nut" \
    -map 1:a -c:a pcm_s16le -ac 1 "$1.audio.nut" &
  capture_pid=$!
  sleep 1.5
}

run_player() {  # NAME
  local out="$work/$1"
  capture "$out"
  case "$1" in
    ovidra)
      : > "$work/asound-none.conf"
      ALSA_CONFIG_PATH="$work/asound-none.conf" dbus-run-session -- "$program" "$clip" bench > "$out.log" 2>&1 || true ;;
    mpv-pulse)
      mpv --no-config --really-quiet --vo=x11 --ao=pulse --geometry=0:0 --no-border "$clip" > "$out.log" 2>&1 || true ;;
    mpv-alsa)
      ALSA_CONFIG_PATH="$work/asound-pulse.conf" mpv --no-config --really-quiet --vo=x11 --ao=alsa \
        --geometry=0:0 --no-border "$clip" > "$out.log" 2>&1 || true ;;
  esac
  sleep 1
  kill -INT "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" 2>/dev/null || true
  analyse "$out" "$1"
}

analyse() {  # OUT_PREFIX NAME
  ffprobe -v error -f lavfi -i "movie=$1.video.nut,signalstats" \
    -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 > "$1.luma.csv"
  ffprobe -v error -select_streams a -show_entries packet=pts_time -read_intervals "%+#1" -of csv=p=0 \
    "$1.audio.nut" | head -1 > "$1.audio.start"
  ffmpeg -hide_banner -loglevel error -nostdin -i "$1.audio.nut" -f s16le -ac 1 -ar 48000 "$1.audio.raw"
  python3 - "$1" "$2" "${VERBOSE:-0}" <<'PY'
import array, statistics, sys
prefix, name = sys.argv[1], sys.argv[2]
frames = []
for line in open(prefix + ".luma.csv"):
    parts = line.strip().split(",")
    if len(parts) >= 2 and parts[0] and parts[1]:
        frames.append((float(parts[0]), float(parts[1])))
if not frames:
    print(f"{name}: no picture captured"); sys.exit(0)
low, high = min(l for _, l in frames), max(l for _, l in frames)
mid = (low + high) / 2
flashes = [t for (t, l), (_, p) in zip(frames[1:], frames) if l > mid >= p]
start = float(open(prefix + ".audio.start").read().strip() or 0)
samples = array.array("h")
with open(prefix + ".audio.raw", "rb") as f:
    samples.frombytes(f.read())
beeps, quiet, block = [], 10 ** 9, 48
for b in range(0, len(samples) - block, block):
    peak = max(abs(s) for s in samples[b:b + block])
    if peak > 2000:
        if quiet >= 200:
            onset = next(i for i in range(b, b + block) if abs(samples[i]) > 2000)
            beeps.append(start + onset / 48000.0)
        quiet = 0
    else:
        quiet += 1
offsets = []
for t in flashes:
    near = min(beeps, key=lambda b: abs(b - t), default=None)
    if near is not None and abs(near - t) < 0.5:
        offsets.append((near - t) * 1000)
if not offsets:
    print(f"{name}: {len(flashes)} flashes, {len(beeps)} beeps, no pairs"); sys.exit(0)
s = sorted(offsets)
q = lambda p: s[min(len(s) - 1, int(p * len(s)))]
late = sum(1 for o in offsets[1:] if o > 45)
early = sum(1 for o in offsets[1:] if o < -45)
print(f"{name}: {len(offsets)} pairs ({len(flashes)} flashes, {len(beeps)} beeps); median {statistics.median(s):+.1f} ms;"
      f" p10..p90 {q(0.1):+.1f}..{q(0.9):+.1f}; min {s[0]:+.1f} max {s[-1]:+.1f}; past +45: {late}, past -45: {early}"
      f" (the first pair {offsets[0]:+.1f})")
if len(sys.argv) > 3 and sys.argv[3] == "1":
    print("  every pair:", " ".join(f"{o:+.0f}" for o in offsets))
PY
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc --all), allowed: $(nproc)"
for round in $(seq "$rounds"); do
  echo "round $round"
  for player in "${players[@]}"; do run_player "$player"; done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
