# Sourced by the in-program checks and figures: starts the fake cloud and the fake TMDB for a run
# of the real program.
#   start_fakes <ovidra_fake_cloud> <ovidra_fake_tmdb> <work folder>
# Each fake writes its endpoints and serves while its standard input stays open (a pipe that is
# never written); both tables end up in <work folder>/endpoints.json for OVIDRA_ENDPOINTS_FILE, and
# the fakes' process ids are added to $pids. The fake cloud's login needs OVIDRA_OPEN_APP_ID.
#   take_check_shots <program log> <program pid> <seconds at most> <folder> <name>...
# Takes <folder>/<name>.png of the screen each time the page's check script says
# "[check] shot <name>", one a round so that two shots asked close together still come apart,
# until it says "[check] done" or "[check] FAIL"; gives up with a message when the program ends or
# the time is up.
start_fakes() {
  mkfifo "$3/hold"
  exec 3<>"$3/hold"
  "$1" "$3/cloud.json" 170 > "$3/fake_cloud.out" 2>&1 < "$3/hold" &
  pids="$pids $!"
  "$2" "$3/tmdb.json" 170 > "$3/fake_tmdb.out" 2>&1 < "$3/hold" &
  pids="$pids $!"
  waited=0
  until [ -f "$3/cloud.json" ] && [ -f "$3/tmdb.json" ]; do
    waited=$((waited + 1))
    if [ "$waited" -gt 200 ]; then echo "FAIL: the fakes never started"; cat "$3"/fake_*.out; exit 1; fi
    sleep 0.05
  done
  node -e 'const [a, b] = process.argv.slice(1).map((f) => JSON.parse(require("fs").readFileSync(f, "utf8")));
    console.log(JSON.stringify({ ...a, ...b }))' "$3/cloud.json" "$3/tmdb.json" > "$3/endpoints.json"
  export OVIDRA_ENDPOINTS_FILE="$3/endpoints.json" OVIDRA_OPEN_APP_ID=100195123
}

take_check_shots() {
  local log=$1 shots_pid=$2 deadline=$(($(date +%s) + $3)) folder=$4 taken= name
  shift 4
  while ! grep -q '\[check\] \(done\|FAIL\)' "$log"; do
    for name in "$@"; do
      case " $taken " in *" $name "*) continue ;; esac
      if grep -q "\[check\] shot $name\b" "$log"; then
        import -window root "$folder/$name.png"
        taken="$taken $name"
        break
      fi
    done
    if [ "$(date +%s)" -gt "$deadline" ] || ! kill -0 "$shots_pid" 2>/dev/null; then
      echo "FAIL: the check never finished"
      return
    fi
    sleep 0.1
  done
}
