#!/bin/bash
# Picture against sound as the user gets them: a clip with a white frame and a 40 ms beep on the
# same media instant every second, played by the program (the native video test's program, GTK
# presenter, sound through the sound server) and by mpv (--vo=x11 with --ao=pulse and --ao=alsa,
# ALSA's default routed to the same server), one after another in the same run, on a private
# PulseAudio daemon with a null sink under Xvfb. One ffmpeg captures the middle of the screen
# (x11grab, 500 fps; CAPTURE_FPS, CAPTURE_SIZE) and the sink's monitor together, both stamped with
# the wall clock (each sample by its own packet's stamp); each flash is paired with the beep within
# half a second of it. Offsets in ms, + when the sound comes late. Prints, per player and round:
# pairs, median, p10..p90, the largest, and the pairs past ±45 ms (where a lip-sync error is
# noticed). Under the beeps a quiet tone plays throughout, so that pause → silence and resume →
# sound can be read from the monitor too.
# Calibration: before and after each play (after only with LOST=1) the same capture records a
# reference (av_rig_calibrator.cpp, compiled here): 16 beeps (CALIBRATION_BEEPS) it hears on the
# monitor, each with a flash drawn at the moment the sound server says it is heard, both moments
# on the wall clock. The "rig" line gives what the capture's stamps are off by (sound − picture,
# sound and picture stamps against the wall clock: median, p10..p90, standard error), and the
# "calibrated" lines every figure corrected by it. KEEP=1 keeps the work folder.
# With CYCLES=1 (a clip of at least 60 s) every player goes through the same schedule of three
# pauses of 1.5 s and five seeks (the program through its page, mpv through its IPC socket); the
# script then also prints pause → silence, resume → sound and the first pair after each seek.
# With LOST=1 the sound server is killed 12 s into each play and started again 12 s later; the
# pairs are then those captured after it came back, and the wall time of the whole play is printed.
# Every run also prints open → first picture: from the open (the page's open command; mpv's launch)
# to the clip's first frame (white) on the screen. The program's figure is from the open command,
# its start-up (the web view) is not in it; mpv's includes its start-up.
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
  for pid in "${pids[@]}" ${server_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
width=1280
height=720

clip="$work/flash_beep.mp4"
# The beep's enable is taken per audio frame: 1 ms frames start it on its second (1024-sample ones
# started it 0..21 ms late, a sawtooth of 8 s in every player's pairs).
ffmpeg -hide_banner -loglevel error -nostdin \
  -f lavfi -i "color=c=black:s=${width}x${height}:r=30:d=$seconds" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$seconds:samples_per_frame=48" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\,30)\,1)'" \
  -af "volume=volume=0.05:enable='gte(mod(t\,1)\,0.04)'" \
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
start_server() {
  HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n -F "$work/pulse/server.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=file:"$work/pulse/log" &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null
}
start_server

# ALSA's default through the same server, for mpv --ao=alsa.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$work/asound-pulse.conf"

# A free display: Xvfb picks it and writes its number.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# The rig's reference (host/bench/av_rig_calibrator.cpp): beeps it hears on the monitor and
# flashes it draws at the moment heard, so the true offset of each pair is known.
calibrator="$work/av_rig_calibrator"
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$calibrator" "$(dirname "$0")/av_rig_calibrator.cpp" \
  $(pkg-config --cflags --libs libpulse x11)
calibrate() {  # OUT_PREFIX: appends its pairs and the wall-clock span it ran in
  local began=$(date +%s.%N)
  "$calibrator" "$1.calibration.part" "${CALIBRATION_BEEPS:-16}" 300 null.monitor || true
  cat "$1.calibration.part" >> "$1.calibration" 2>/dev/null || true
  echo "window $began $(date +%s.%N)" >> "$1.calibration"
}

# The middle of the screen (every player's picture covers it) grabbed often, so a flash is seen
# within a few milliseconds: a 100 fps grab of the whole screen would stand up to 10 ms late.
capture_fps=${CAPTURE_FPS:-500}
capture_size=${CAPTURE_SIZE:-160x90}
capture_at="$(( (width - ${capture_size%x*}) / 2 )),$(( (height - ${capture_size#*x}) / 2 ))"
capture() {  # OUT_PREFIX: runs until killed
  ffmpeg -hide_banner -loglevel error -nostdin -y -thread_queue_size 4096 \
    -f x11grab -framerate "$capture_fps" -video_size "${capture_size}" -i "$DISPLAY+$capture_at" \
    -thread_queue_size 4096 -f pulse -fragment_size 1920 -i null.monitor -copyts \
    -map 0:v -vf "scale=32:18,format=gray" -c:v rawvideo "$1.video.nut" \
    -map 1:a -c:a pcm_s16le -ac 1 "$1.audio.nut" &
  capture_pid=$!
  sleep 1.5
}

# Drives mpv through the schedule of the program's page (host/tests/native_video_page) over its
# IPC socket; writes each command's wall-clock time as the page does.
drive_mpv() {  # SOCKET EVENTS_FILE
  python3 - "$1" "$2" <<'PY'
import json, os, socket, sys, time
path, out = sys.argv[1], sys.argv[2]
for _ in range(200):
    if os.path.exists(path): break
    time.sleep(0.05)
s = socket.socket(socket.AF_UNIX); s.connect(path); f = s.makefile("rwb")
def ask(cmd):
    f.write((json.dumps({"command": cmd}) + "\n").encode()); f.flush()
    while True:
        line = f.readline()
        if not line: raise SystemExit
        msg = json.loads(line)
        if "event" not in msg: return msg.get("data")
schedule = [(6, "pause"), (10, "seek", 40), (44, "seek", 14), (18, "pause"), (22, "seek", 50), (54, "seek", 26),
            (30, "pause"), (34, "seek", 46)]
events = []
try:
    for step in schedule:
        while True:
            pos = ask(["get_property", "time-pos"])
            if pos is not None and pos >= step[0]: break
            time.sleep(0.1)
        if step[1] == "pause":
            events.append(f"pause:{time.time()}"); ask(["set_property", "pause", True]); time.sleep(1.5)
            events.append(f"play:{time.time()}"); ask(["set_property", "pause", False])
        else:
            events.append(f"seek:{time.time()}:{step[2]}"); ask(["seek", step[2], "absolute"]); time.sleep(0.3)
finally:
    open(out, "w").write(" ".join(events))
PY
}

run_player() {  # NAME
  local out="$work/$1-$round"
  local mode=bench
  [ "${CYCLES:-0}" = 1 ] && mode=bench-cycles
  : > "$out.events"
  : > "$out.calibration"
  local began=$(date +%s.%N)
  if [ "${LOST:-0}" = 1 ]; then
    # The server is killed 12 s into the play and started again 12 s later; the capture (which
    # needs the server) begins once it is back.
    ( sleep 12; kill -9 "$server_pid"; sleep 12; start_server; sleep 0.5; capture "$out"
      echo "$capture_pid" > "$out.capture" ; wait "$capture_pid" ) &
    lost_pid=$!
  else
    capture "$out"
    calibrate "$out"
  fi
  case "$1" in
    ovidra)
      : > "$work/asound-none.conf"
      rm -rf "$XDG_DATA_HOME"
      ALSA_CONFIG_PATH="$work/asound-none.conf" dbus-run-session -- "$program" "$clip" "$mode" > "$out.log" 2>&1 || true
      grep -o "cycles [^\"]*" "$XDG_DATA_HOME/org.ovidra.desktop/state/search-history.json" 2>/dev/null |
        sed 's/^cycles //' > "$out.events" || true
      grep -o "open-at [0-9.]*" "$XDG_DATA_HOME/org.ovidra.desktop/state/search-history.json" 2>/dev/null |
        sed 's/^open-at //' > "$out.opened" || true ;;
    mpv-*)
      local ao=${1#mpv-}
      local ipc=()
      if [ "$mode" = bench-cycles ]; then
        ipc=(--input-ipc-server="$work/mpv.sock")
        drive_mpv "$work/mpv.sock" "$out.events" &
        driver=$!
      fi
      date +%s.%N > "$out.opened"
      ALSA_CONFIG_PATH="$work/asound-pulse.conf" mpv --no-config --really-quiet --vo=x11 --ao="$ao" \
        --geometry=0:0 --no-border "${ipc[@]}" "$clip" > "$out.log" 2>&1 || true
      [ "$mode" = bench-cycles ] && { wait "$driver" || true; rm -f "$work/mpv.sock"; } ;;
  esac
  local ended=$(date +%s.%N)
  echo "$1: played for $(echo "$ended - $began" | bc) s (clip $seconds s)"
  sleep 1
  calibrate "$out"
  if [ "${LOST:-0}" = 1 ]; then
    kill -INT "$(cat "$out.capture" 2>/dev/null)" 2>/dev/null || true
    wait "$lost_pid" 2>/dev/null || true
    server_pid=$(pgrep -n -f "$work/pulse/server.pa" || true)
  else
    kill -INT "$capture_pid" 2>/dev/null || true
    wait "$capture_pid" 2>/dev/null || true
  fi
  analyse "$out" "$1"
}

analyse() {  # OUT_PREFIX NAME
  ffprobe -v error -f lavfi -i "movie=$1.video.nut,signalstats" \
    -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 > "$1.luma.csv"
  ffprobe -v error -select_streams a -show_entries packet=pts_time -read_intervals "%+#1" -of csv=p=0 \
    "$1.audio.nut" | head -1 > "$1.audio.start"
  ffprobe -v error -select_streams a -show_entries packet=pts_time,size -of csv=p=0 "$1.audio.nut" > "$1.audio.packets"
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1.audio.nut" -f s16le -ac 1 -ar 48000 "$1.audio.raw"
  python3 - "$1" "$2" "${VERBOSE:-0}" "$1.events" "$1.opened" "$1.calibration" <<'PY'
import array, bisect, math, statistics, sys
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
all_flashes = [t for (t, l), (_, p) in zip(frames[1:], frames) if l > mid >= p]
start = float(open(prefix + ".audio.start").read().strip() or 0)
# Each sample's time from its own packet's stamp: counting samples from the first stamp alone
# drifts by what the capture lost or the clocks' rates differ.
packet_times, packet_first = [], []
count = 0
for line in open(prefix + ".audio.packets"):
    parts = line.strip().split(",")
    if len(parts) >= 2 and parts[0] and parts[1]:
        packet_times.append(float(parts[0])); packet_first.append(count); count += int(parts[1]) // 2
def stamp(index):
    if not packet_times: return start + index / 48000.0
    k = max(bisect.bisect_right(packet_first, index) - 1, 0)
    return packet_times[k] + (index - packet_first[k]) / 48000.0
def index_at(t):
    if not packet_times: return int((t - start) * 48000)
    k = max(bisect.bisect_right(packet_times, t) - 1, 0)
    return packet_first[k] + int((t - packet_times[k]) * 48000)
samples = array.array("h")
with open(prefix + ".audio.raw", "rb") as f:
    samples.frombytes(f.read())
# A seek lands on a beep, often within 200 ms of the beep before it: the first beep after a seek
# command is a new one however soon it follows.
seek_times = sorted(float(e.split(":")[1]) for e in (open(sys.argv[4]).read().split() if len(sys.argv) > 4 else [])
                    if e.startswith("seek:"))
all_beeps, quiet, block, next_seek = [], 10 ** 9, 48, 0
for b in range(0, len(samples) - block, block):
    peak = max(abs(s) for s in samples[b:b + block])
    if peak > 2000:
        if quiet >= 200:
            onset = next(i for i in range(b, b + block) if abs(samples[i]) > 2000)
            all_beeps.append(stamp(onset))
        quiet = 0
    else:
        quiet += 1
        while next_seek < len(seek_times) and seek_times[next_seek] <= stamp(b):
            quiet, next_seek = 10 ** 9, next_seek + 1

# The rig's reference: each of its pairs was heard and flashed at wall-clock times it knows, so
# what the capture stamped says how far the capture's sound and picture stamps are off.
reference, windows = [], []
for line in open(sys.argv[6]) if len(sys.argv) > 6 else []:
    parts = line.split()
    if parts and parts[0] == "beep":
        reference.append(tuple(float(x) for x in parts[1:4]))
    elif parts and parts[0] == "window":
        windows.append((float(parts[1]), float(parts[2])))
in_reference = lambda t: any(a - 0.2 <= t <= b + 0.3 for a, b in windows)
flashes = [t for t in all_flashes if not in_reference(t)]
beeps = [t for t in all_beeps if not in_reference(t)]
nearest = lambda xs, t: min(xs, key=lambda x: abs(x - t), default=None)
sound_bias, picture_bias, pair_bias, planned_gap, halves = [], [], [], [], []
for heard, flash, planned in reference:
    b, f = nearest(all_beeps, heard), nearest(all_flashes, flash)
    if b is None or f is None or abs(b - heard) > 0.1 or abs(f - flash) > 0.1:
        continue
    sound_bias.append((b - heard) * 1000)
    picture_bias.append((f - flash) * 1000)
    pair_bias.append(sound_bias[-1] - picture_bias[-1])
    halves.append(heard)
    if not math.isnan(planned):
        planned_gap.append((planned - heard) * 1000)
def spread(xs):
    s = sorted(xs)
    q = lambda p: s[min(len(s) - 1, int(p * len(s)))]
    err = statistics.stdev(s) / math.sqrt(len(s)) if len(s) > 1 else float("nan")
    return f"{statistics.median(s):+.1f} (p10..p90 {q(0.1):+.1f}..{q(0.9):+.1f}, ±{err:.1f} s.e.)"
bias = {"pair": 0.0, "sound": 0.0}
if pair_bias:
    bias = {"pair": statistics.median(pair_bias), "sound": statistics.median(sound_bias)}
    split = min(halves) + (max(halves) - min(halves)) / 2
    parts = [statistics.median([x for x, t in zip(pair_bias, halves) if (t < split) == first] or [float("nan")])
             for first in (True, False)]
    print(f"  rig ({len(pair_bias)} reference pairs of {len(reference)}): sound - picture {spread(pair_bias)}"
          f" [before {parts[0]:+.1f}, after {parts[1]:+.1f}]; sound stamps {spread(sound_bias)};"
          f" picture stamps {spread(picture_bias)}; heard as the playback stream foretold {spread(planned_gap)} (ms)"
          if planned_gap else f"  rig ({len(pair_bias)} reference pairs): sound - picture {spread(pair_bias)} (ms)")
else:
    print("  rig: no reference pairs (uncalibrated figures only)")

offsets, pairs = [], []  # pairs: (flash, offset)
# A seek splits the sound and the picture in two: a beep that began before the command (or within
# 10 ms of it, sooner than any seek lands) is the old position's, and a flash after it is never
# paired with it. A landing whose beep ran straight on from the old position's (the command came
# during a beep) has no onset of its own, and no pair.
splits = [s + 0.010 for s in seek_times]
side = lambda x: bisect.bisect_left(splits, x)
for t in flashes:
    near = nearest([b for b in beeps if side(b) == side(t)], t)
    if near is not None and abs(near - t) < 0.5:
        offsets.append((near - t) * 1000)
        pairs.append((t, offsets[-1]))
if not offsets:
    print(f"{name}: {len(flashes)} flashes, {len(beeps)} beeps, no pairs"); sys.exit(0)
def summary(values):
    s = sorted(values)
    q = lambda p: s[min(len(s) - 1, int(p * len(s)))]
    late = sum(1 for o in values[1:] if o > 45)
    early = sum(1 for o in values[1:] if o < -45)
    return (f"median {statistics.median(s):+.1f} ms; p10..p90 {q(0.1):+.1f}..{q(0.9):+.1f}; min {s[0]:+.1f}"
            f" max {s[-1]:+.1f}; past +45: {late}, past -45: {early} (the first pair {values[0]:+.1f})")
print(f"{name}: {len(offsets)} pairs ({len(flashes)} flashes, {len(beeps)} beeps); {summary(offsets)}")
if pair_bias:
    print(f"  calibrated: {summary([o - bias['pair'] for o in offsets])}")
if len(sys.argv) > 3 and sys.argv[3] == "1":
    print("  every pair:", " ".join(f"{o:+.0f}" for o in offsets))
try:
    opened = float(open(sys.argv[5]).read().split()[0])
    first_bright = next(t for t in all_flashes if not in_reference(t))
    print(f"  open → first picture {1000 * (first_bright - opened):.0f} ms")
except (IndexError, ValueError, StopIteration, OSError):
    pass
events = open(sys.argv[4]).read().split() if len(sys.argv) > 4 else []
if events:
    # Sound present per 1 ms block (the quiet tone is about 200, silence below 50).
    loud = [max(abs(x) for x in samples[b:b + 48]) > 50 for b in range(0, len(samples) - 48, 48)]
    at = lambda t: index_at(t) // 48
    lines, calibrated = [], []
    for e in events:
        kind, t = e.split(":")[0], float(e.split(":")[1])
        i = max(at(t) - 100, 0)
        if kind == "pause":
            # the first 20 ms of silence after the command
            j = next((k for k in range(i, len(loud) - 20) if not any(loud[k:k + 20])), None)
            lines.append(f"pause→silence {j - at(t):+d}" if j is not None else "pause→silence none")
            if j is not None: calibrated.append(f"pause→silence {j - at(t) - round(bias['sound']):+d}")
        elif kind == "play":
            j = next((k for k in range(max(at(t), 0), len(loud)) if loud[k]), None)
            lines.append(f"resume→sound {j - at(t):+d}" if j is not None else "resume→sound none")
            # the command's moment in the capture's stamps
            c = at(t) + round(bias["sound"])
            j = next((k for k in range(max(c, 0), len(loud)) if loud[k]), None)
            if j is not None: calibrated.append(f"resume→sound {j - c:+d}")
        else:
            # The landing: the first flash and beep both after the command (the old position's pair
            # comes before it; a seek may land within 50 ms).
            landing = next(((f, o) for f, o in pairs if f > t + 0.005 and f + o / 1000 > t + 0.005), None)
            if landing and landing[0] > t + 0.3: landing = None  # a pair a second on is not the landing's
            first = landing[1] if landing else None
            if sys.argv[3] == "1" and landing:
                print(f"  seek at {t:.3f}: landing flash +{1000 * (landing[0] - t):.0f} ms after the command")
            lines.append(f"first pair after seek {first:+.1f}" if first is not None else "seek: landing not paired")
            calibrated.append(f"first pair after seek {first - bias['pair']:+.1f}" if first is not None
                              else "seek: landing not paired")
    print("  " + "; ".join(lines) + " (ms)")
    if pair_bias:
        print("  calibrated: " + "; ".join(calibrated) + " (ms)")
PY
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc --all), allowed: $(nproc)"
for round in $(seq "$rounds"); do
  echo "round $round"
  for player in "${players[@]}"; do run_player "$player"; done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
