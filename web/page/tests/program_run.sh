# Sourced by the in-program checks (tests/*_check.sh) and the in-program figures
# (bench/*_in_program.sh): the one place for a run's folders and environment, the virtual display,
# the program and the fakes, waits, screenshots, and what a failure prints. POSIX sh, for scripts
# running under `set -eu`.
#
#   in_display <screen WxH> "$0" "$@"   re-runs the script under xvfb-run and dbus-run-session
#                                       unless it already runs there (the figures use this)
#   run_begin <artefact folder, or "" for $work> <seconds at most>
#       Makes $work (removed at exit), keeps $artefacts (its old screenshots removed), and sets
#       the run's deadline: every wait
#       gives up with a diagnosis before it, so the test's own timeout never ends a run silently.
#       At exit the program, the fakes and the compositor are stopped; an exit with an error that
#       was not diagnosed yet (a failed command under `set -e`) prints the diagnosis.
#   program_environment [composited]
#       A fresh home, data and runtime folder under $work, the file secret store, the page's
#       console on standard error, no sound card, GTK drawing through cairo. "composited" starts a compositing manager and
#       keeps WebKit's compositing mode (a transparent page over the native video needs both);
#       otherwise the mode is off, which is steadier on a bare virtual display.
#   start_program <log> <program> [arguments...]   sets $pid and $program_log;  stop_program
#   start_fakes <ovidra_fake_cloud> <ovidra_fake_tmdb>
#       The fake cloud and the fake TMDB, serving while their standard input (a pipe never
#       written) stays open; their endpoints in $work/endpoints.json for OVIDRA_ENDPOINTS_FILE.
#       The fake cloud's login needs OVIDRA_OPEN_APP_ID.
#   start_fake_cloud <ovidra_fake_cloud> [its media arguments...]
#       The fake cloud alone, the same way; what it prints goes to $work/fake_cloud.out.
#   wait_for <what> <stall seconds> <command...>
#       Runs the command every 0.1 s until it succeeds. Gives up (check_failed) when the program
#       ended, when the run's deadline passed, or when the program's log has not grown for
#       <stall seconds>: a loaded machine makes a step slower, not failed.
#   follow_check <end pattern> <stall seconds>
#       Follows the page's check lines ($check_mark, default "[check]") in $program_log until one
#       matches <end pattern> and every shot asked for is taken: each "<mark> shot <name>" is
#       answered once with <artefacts>/<name>.png (one a round, so that two shots asked close
#       together still come apart). Gives up like wait_for. A "FAIL" line of the page's check
#       keeps <artefacts>/failure.png.
#   start_sound_server <folder>   a private PulseAudio daemon with a null sink in <folder> (a
#                          desktop's sound server without a card), reached through PULSE_SERVER
#                          and ALSA's default device (after program_environment);
#                          its pid in $sound_server.   stop_sound_server
#   grab_screen <file>     the whole screen; with a compositor through the X server's pixels (GL)
#   check_lines            the page's check lines so far, without their mark
#   window_origins         "<x> <y>" of each of the program's top-level windows (larger than a
#                          pixel), oldest first
#   process_tree <pid>     the process and all its descendants
#   process_ticks <pid>    its clock ticks of user and system time (0 once it is gone)
#   console_clean <log>    fails (and prints them) when the page's console reported errors
#   check_failed <why>     prints the diagnosis (on standard error) and exits 1
#   check_result <failed>  prints the diagnosis when <failed> is not 0, else "1 passed, 0 failed";
#                          exits with it
# A script may set $check_step to name the phase it is in; the diagnosis names it.

check_mark='\[check\]'
check_step=
waiting_for=
pid=
program_log=
fake_pids=
fake_files=
compositor=
sound_server=
diagnosed=
shots_taken=
screen_size=

in_display() {
  [ -z "${OVIDRA_IN_DISPLAY:-}" ] || return 0
  local size=$1
  shift
  # -noreset: a server that resets when its last client leaves refuses a client that comes meanwhile.
  OVIDRA_IN_DISPLAY=1 exec xvfb-run -a -s "-noreset -screen 0 ${size}x24" dbus-run-session -- "$@"
}

run_begin() {
  work=$(mktemp -d)
  artefacts=$work
  if [ -n "$1" ]; then
    artefacts=$(mkdir -p "$1" && cd "$1" && pwd)
    rm -f "$artefacts"/*.png
  fi
  started_at=$(date +%s)
  deadline=$((started_at + $2))
  trap run_end EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

run_end() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ] && [ -z "$diagnosed" ]; then diagnose "the script stopped with status $status"; fi
  stop_program
  for other in $fake_pids; do kill "$other" 2>/dev/null; done
  for other in $fake_pids; do wait "$other" 2>/dev/null; done
  [ -z "$compositor" ] || kill "$compositor" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}

program_environment() {
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" OVIDRA_SECRET_STORE=file GTK_A11Y=none
  export OVIDRA_WEBVIEW_CONSOLE=1 ALSA_CONFIG_PATH="$work/asound.conf"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" && : > "$ALSA_CONFIG_PATH"
  screen_size=$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) .*/\1/p' | head -n 1)
  # GTK draws through cairo: its GL renderer on the virtual display is Mesa's software rasteriser,
  # whose start-up (shader compiles) takes most of a minute on a loaded machine.
  export GSK_RENDERER=cairo
  if [ "${1:-}" != composited ]; then
    export WEBKIT_DISABLE_COMPOSITING_MODE=1
    return
  fi
  # GTK asks whether the display is composited when the program opens it: the compositing
  # manager has to own the display first (it names its window once it does).
  xcompmgr &
  compositor=$!
  wait_for 'the compositing manager' 20 compositor_running
}

compositor_running() {
  kill -0 "$compositor" 2>/dev/null || check_failed 'the compositing manager ended'
  xwininfo -root -tree 2>/dev/null | grep -q '"xcompmgr"'
}

start_program() {
  program_log=$1
  shift
  "$@" > "$program_log" 2>&1 &
  pid=$!
}

stop_program() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

start_fakes() {
  start_fake "$1" cloud
  start_fake "$2" tmdb
  wait_for 'the fakes to start' 20 fakes_started
  node -e 'const [a, b] = process.argv.slice(1).map((f) => JSON.parse(require("fs").readFileSync(f, "utf8")));
    console.log(JSON.stringify({ ...a, ...b }))' "$work/cloud.json" "$work/tmdb.json" > "$work/endpoints.json"
  export OVIDRA_ENDPOINTS_FILE="$work/endpoints.json" OVIDRA_OPEN_APP_ID=100195123
}

start_fake_cloud() {
  local program=$1
  shift
  start_fake "$program" cloud "$@"
  wait_for 'the fake cloud to start' 20 fakes_started
  export OVIDRA_ENDPOINTS_FILE="$work/cloud.json" OVIDRA_OPEN_APP_ID=100195123
}

# start_fake <program> <name> [arguments after its lifetime...]: its endpoints in $work/<name>.json.
start_fake() {
  local program=$1 name=$2
  shift 2
  if [ ! -p "$work/hold" ]; then
    mkfifo "$work/hold"
    exec 3<>"$work/hold"
  fi
  # It stops by itself once the run's time is up.
  local lifetime=$((deadline - $(date +%s) + 10))
  "$program" "$work/$name.json" "$lifetime" "$@" > "$work/fake_$name.out" 2>&1 < "$work/hold" &
  fake_pids="$fake_pids $!"
  fake_files="$fake_files $work/$name.json"
}

# norewinds: a null sink whose server a loaded machine stops now and then may otherwise render
# seconds of a stream at once after a rewind, and the time heard jumps with it.
start_sound_server() {
  local folder=$1
  mkdir -p "$folder" && chmod 700 "$folder"
  cat > "$folder/server.pa" <<PA
load-module module-null-sink sink_name=null rate=48000 format=s16le channels=2 norewinds=1
set-default-sink null
load-module module-native-protocol-unix auth-anonymous=1 socket=$folder/native
PA
  echo "autospawn = no" > "$folder/client.conf"
  HOME="$folder" XDG_RUNTIME_DIR="$folder" pulseaudio -n -F "$folder/server.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=file:"$folder/log" &
  sound_server=$!
  fake_pids="$fake_pids $sound_server"
  export PULSE_SERVER="unix:$folder/native" PULSE_CLIENTCONFIG="$folder/client.conf"
  # ALSA's default device plays through it too, as on a desktop.
  printf '</usr/share/alsa/alsa.conf>\npcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$ALSA_CONFIG_PATH"
  wait_for 'the sound server' 20 sh -c 'pactl info >/dev/null 2>&1'
}

stop_sound_server() {
  unset PULSE_SERVER PULSE_CLIENTCONFIG
  : > "$ALSA_CONFIG_PATH"
  [ -n "${sound_server:-}" ] || return 0
  kill "$sound_server" 2>/dev/null || true
  wait "$sound_server" 2>/dev/null || true
  sound_server=
}

fakes_started() {
  for other in $fake_pids; do kill -0 "$other" 2>/dev/null || check_failed 'a fake ended before it served'; done
  for file in $fake_files; do [ -f "$file" ] || return 1; done
}

# One round of a wait: gives up when the program ended, the deadline passed or the program's log
# has not grown for <stall seconds>.
#   wait_round <what> <stall seconds>
wait_round() {
  local now
  now=$(date +%s)
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then check_failed "the program ended while waiting for $1"; fi
  if [ "$now" -gt "$deadline" ]; then check_failed "the run's time was up while waiting for $1"; fi
  progress=$( [ -z "$program_log" ] || wc -c < "$program_log" 2>/dev/null || true)
  if [ "$progress" != "$last_progress" ]; then
    last_progress=$progress
    moved_at=$now
  elif [ $((now - moved_at)) -gt "$2" ]; then
    check_failed "nothing moved for $2 s while waiting for $1"
  fi
  sleep 0.1
}

wait_for() {
  local what=$1 stall=$2
  shift 2
  waiting_for=$what
  last_progress= moved_at=$(date +%s)
  until "$@"; do wait_round "$what" "$stall"; done
  waiting_for=
}

follow_check() {
  local end=$1 stall=$2 name
  waiting_for="a check line matching \"$end\""
  last_progress= moved_at=$(date +%s)
  while :; do
    name=$(pending_shot)
    if [ -n "$name" ]; then
      grab_screen "$artefacts/$name.png"
      shots_taken="$shots_taken $name"
    elif check_lines | grep -q "$end"; then
      break
    fi
    wait_round "$waiting_for" "$stall"
  done
  waiting_for=
  # What the screen showed when the page's check failed, to look at beside the log.
  if check_lines | grep -q '^FAIL'; then grab_screen "$artefacts/failure.png"; fi
}

# The first shot the page asked for that is not taken yet.
pending_shot() {
  local name
  for name in $(check_lines | sed -n 's/^shot \([^ ]*\).*/\1/p'); do
    case " $shots_taken " in *" $name "*) continue ;; esac
    echo "$name"
    return
  done
}

grab_screen() {
  if [ -n "$compositor" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -video_size "$screen_size" -i "$DISPLAY" -frames:v 1 -y "$1"
  else
    import -window root "$1"
  fi
}

window_origins() {
  # A line per top-level window: <id> "<title>": ("<name>" "<class>")  <W>x<H>+<x>+<y>  +<x>+<y>
  local id w h x y
  xwininfo -root -children |
    grep -v '"xcompmgr"' |
    sed -n 's/^ *\(0x[0-9a-f]*\) .*("[^"]*" "[^"]*") *\([0-9]*\)x\([0-9]*\)+\(-*[0-9]*\)+\(-*[0-9]*\) .*/\1 \2 \3 \4 \5/p' |
    while read -r id w h x y; do
      [ "$w" -gt 1 ] && [ "$h" -gt 1 ] && printf '%d %s %s\n' "$id" "$x" "$y"
    done | sort -n | cut -d' ' -f2-
}

check_lines() {
  [ -n "$program_log" ] || return 0
  grep -o "$check_mark .*" "$program_log" 2>/dev/null | sed "s/^$check_mark //" || true
}

process_tree() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do process_tree "$child"; done
}

process_ticks() {
  # shellcheck disable=SC2046
  set -- $(sed 's/^.*) //' /proc/"$1"/stat 2>/dev/null || echo)
  if [ $# -ge 13 ]; then echo $((${12} + ${13})); else echo 0; fi
}

console_clean() {
  if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$1"; then
    echo "FAIL: the page's console reported errors"
    return 1
  fi
}

diagnose() {
  diagnosed=1
  echo "FAIL: $1 ($(($(date +%s) - started_at)) s into the run)"
  [ -z "$check_step" ] || echo "  in: $check_step"
  [ -z "$waiting_for" ] || echo "  waiting for: $waiting_for"
  if [ -n "$program_log" ] && [ -f "$program_log" ]; then
    echo "  the page's last check lines:"
    check_lines | tail -n 15 | sed 's/^/    /'
    echo "  the last 40 lines of $program_log:"
    tail -n 40 "$program_log" | sed 's/^/    /'
  fi
  for out in "$work"/fake_*.out; do
    [ -s "$out" ] || continue
    echo "  the last lines of $(basename "$out" .out):"
    tail -n 10 "$out" | sed 's/^/    /'
  done
  # The screen while the program still runs.
  if [ -n "$pid" ] && grab_screen "$artefacts/failure.png" 2>/dev/null; then :; fi
  [ -z "${artefacts:-}" ] || ls "$artefacts"/*.png 2>/dev/null | sed 's/^/  screenshot: /'
} >&2

check_failed() {
  diagnose "$1"
  exit 1
}

check_result() {
  if [ "$1" -ne 0 ]; then
    diagnose 'the steps above failed'
    exit 1
  fi
  echo "1 passed, 0 failed"
  exit 0
}
