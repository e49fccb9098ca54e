#!/bin/sh
# Open → first picture of a local file and of a loopback stream, as the user sees it: the program's
# main window opens a player window for a generated 10 s file (1280x720, 30 fps H.264 and AAC, a
# plain green picture with the time burnt in) as the page does, round after round, once as a local
# file and once as an address of a loopback HTTP server serving it (loopback_range_server.mjs), and
# then mpv, started idle with its window shown (--idle --force-window --vo=x11 --ao=pulse), is told
# to load the same file and the same address over its IPC socket, as many rounds. Both play their sound through a private PulseAudio daemon with a null
# sink, as on a desktop (with NOSOUND=1 neither has sound: the program's virtual device, mpv's null
# output). One ffmpeg captures the screen (x11grab, 100 fps, stamped with the wall clock)
# throughout; the first picture is the first captured frame after the open whose pixels (scaled to
# 16x10) are a fifth green, and the picture moves when the clip's 0.2 s is on the screen (blue from
# there on: with sound, when the sound is heard). Prints per round and as min / median / max: the
# program's spans from the page's open (the player window's opening included: the user's span)
# and, from the program's own reports, when the player page saw the core playing and its first
# picture reported; mpv's spans from its loadfile command; each for the file and for the stream.
# Not run by CI.
# first_picture_in_program.js drives the program's page.
#   first_picture_vs_mpv.sh <build dir> [rounds, default 5]   (an uninstrumented build, e.g. build/release)
# With FIRST_PICTURE_LOG=<file> the program's log is kept there.
# Pin it with taskset to a few cores; it prints the load average it ran under.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/program_run.sh"
in_display 1280x800 "$0" "$@"

program="$(cd "$1" && pwd)/app/ovidra"
rounds=${2:-5}
run_begin '' $((rounds * 80 + 300))
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "color=c=0x00ff00:s=1280x720:r=30:d=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=0x0000ff:t=fill:enable='gte(t\\,0.2)',drawtext=text='%{pts\\:hms}':fontsize=72:fontcolor=black:x=40:y=40" \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/first.mp4"
port=$((20000 + $$ % 20000))
node "$here/loopback_range_server.mjs" "$work/first.mp4" "$port" &
fake_pids="$fake_pids $!"
url="http://127.0.0.1:$port/first.mp4"
wait_for 'the loopback server' 20 curl -sfI "$url" -o /dev/null
program_environment composited
ao=null
if [ "${NOSOUND:-0}" != 1 ]; then
  mkdir -p "$work/pulse" && chmod 700 "$work/pulse"
  cat > "$work/pulse/server.pa" <<PA
load-module module-null-sink sink_name=null rate=48000 format=s16le channels=2 norewinds=1
set-default-sink null
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
PA
  echo "autospawn = no" > "$work/pulse/client.conf"
  HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n -F "$work/pulse/server.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=file:"$work/pulse/log" &
  fake_pids="$fake_pids $!"
  export PULSE_SERVER="unix:$work/pulse/native" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
  wait_for 'the sound server' 20 sh -c 'pactl info >/dev/null 2>&1'
  ao=pulse
fi
{
  printf 'globalThis.OVIDRA_MEASURE_FILE = "%s"; globalThis.OVIDRA_MEASURE_URL = "%s"; globalThis.OVIDRA_MEASURE_ROUNDS = %s;\n' \
    "$work/first.mp4" "$url" "$rounds"
  cat "$here/first_picture_in_program.js"
} > "$work/measure.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/measure.js"
check_mark='\[measure\]'

size=$(echo "$screen_size" | tr x ' ')
ffmpeg -hide_banner -loglevel error -nostdin -y -thread_queue_size 4096 -f x11grab -framerate 100 \
  -video_size "$screen_size" -i "$DISPLAY+0,0" -copyts -fps_mode passthrough -vf "scale=16:10,format=rgb24" -c:v rawvideo \
  "$work/screen.nut" &
capture=$!
sleep 1.5

start_program "$work/program.log" "$program"
follow_check '^\(end\|FAIL\)' 120
if check_lines | grep -q '^FAIL'; then check_failed "$(check_lines | grep '^FAIL')"; fi
stop_program
[ -z "${FIRST_PICTURE_LOG:-}" ] || cp "$work/program.log" "$FIRST_PICTURE_LOG"
check_lines > "$work/program.marks"
sleep 1

mpv --no-config --really-quiet --idle=yes --force-window=yes --vo=x11 --ao=$ao --geometry=0:0 \
  --input-ipc-server="$work/mpv.sock" > "$work/mpv.log" 2>&1 &
mpv_pid=$!
python3 - "$work/mpv.sock" "$rounds" "$work/first.mp4" "$url" > "$work/mpv.marks" <<'PY'
import json, os, socket, sys, time
path, rounds, media, url = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
for _ in range(400):
    if os.path.exists(path): break
    time.sleep(0.05)
s = socket.socket(socket.AF_UNIX); s.connect(path); f = s.makefile("rwb")
def ask(cmd):
    f.write((json.dumps({"command": cmd}) + "\n").encode()); f.flush()
    while True:
        msg = json.loads(f.readline())
        if "event" not in msg: return msg.get("data")
time.sleep(3)  # its window up and idle
for kind, what in [pair for _ in range(rounds) for pair in (("local", media), ("stream", url))]:
    print(f"open {time.time() * 1000:.0f} {kind}", flush=True)
    ask(["loadfile", what])
    began = time.time()
    while time.time() - began < 60:
        pos = ask(["get_property", "time-pos"])
        if pos is not None and pos >= 2: break
        time.sleep(0.05)
    ask(["stop"])
    time.sleep(2)
ask(["quit"])
PY
wait "$mpv_pid" || true
sleep 0.5
kill -INT "$capture" 2>/dev/null || true
wait "$capture" || true

ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$work/screen.nut" > "$work/screen.pts"
python3 - "$work" <<'PY'
import subprocess
import statistics, sys
work = sys.argv[1]
stamps = [float(line.split(",")[0]) for line in open(f"{work}/screen.pts") if line.strip()]
decoder = subprocess.Popen(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", f"{work}/screen.nut",
                            "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE)
size = 16 * 10 * 3
green = []
most = 0
for i in range(len(stamps)):
    frame = decoder.stdout.read(size)
    if len(frame) < size: break
    n = sum(1 for p in range(0, size, 3) if frame[p + 1] > 150 and frame[p] < 100 and frame[p + 2] < 100)
    blue = sum(1 for p in range(0, size, 3) if frame[p + 2] > 150 and frame[p] < 100 and frame[p + 1] < 100)
    green.append((stamps[i], n >= 16 * 10 // 5, blue >= 16 * 10 // 5))
    most = max(most, n)
print(f"capture: {len(green)} frames over {green[-1][0] - green[0][0]:.1f} s, the most green in one {most} of {16 * 10}")
def marks(name):
    out = {}
    for line in open(f"{work}/{name}.marks"):
        word, _, rest = line.strip().partition(" ")
        value, _, kind = rest.partition(" ")
        if word in ("open", "playing", "frame"): out.setdefault(word, []).append((float(value) / 1000, kind))
    return out
def first_picture(opened, which=1):
    for frame in green:
        if frame[0] > opened and frame[which]: return frame[0]
    return None
def spans(name, which):
    m = marks(name)
    opens = [t for t, _ in m.get("open", [])]
    rows = []
    for k, (opened, kind) in enumerate(m.get("open", [])):
        if kind != which: continue
        shown = first_picture(opened)
        moved = first_picture(opened, 2)
        nxt = opens[k + 1] if k + 1 < len(opens) else float("inf")
        if shown is not None and shown >= nxt: shown = None
        if moved is not None and moved >= nxt: moved = None
        def within(word):
            v = [t for t, _ in m.get(word, []) if opened < t < nxt]
            return 1000 * (v[0] - opened) if v else None
        rows.append((1000 * (shown - opened) if shown else None, within("playing"), within("frame"),
                     1000 * (moved - opened) if moved else None))
    return rows
def show(label, values):
    v = [x for x in values if x is not None]
    if not v: print(f"  {label}: none"); return
    print(f"  {label}: min {min(v):.0f} / median {statistics.median(v):.0f} / max {max(v):.0f} ms"
          f"  (rounds: {' '.join(f'{x:.0f}' if x is not None else '-' for x in values)})")
for kind, what in (("local", "a local file"), ("stream", "a loopback stream")):
    program = spans("program", kind)
    mpv = spans("mpv", kind)
    print(f"{what}:")
    print("  Ovidra, from the page's open (player window opening included):")
    show("  open → first picture on screen", [r[0] for r in program])
    show("  open → the picture moves (its 0.2 s on screen)", [r[3] for r in program])
    show("  open → the player page sees the core playing", [r[1] for r in program])
    show("  open → the core reports its first picture shown", [r[2] for r in program])
    print("  mpv (idle, window shown), from loadfile:")
    show("  loadfile → first picture on screen", [r[0] for r in mpv])
    show("  loadfile → the picture moves (its 0.2 s on screen)", [r[3] for r in mpv])
    a = [r[0] for r in program if r[0] is not None]
    b = [r[0] for r in mpv if r[0] is not None]
    if a and b: print(f"  ratio of the first-picture medians (Ovidra / mpv): {statistics.median(a) / statistics.median(b):.2f}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
