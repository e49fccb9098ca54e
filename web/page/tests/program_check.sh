#!/bin/sh
# The real program under a virtual display serving the embedded page: it must load under the
# security policy without refusals or script errors and show the home page.
#   program_check.sh <ovidra> <artefact folder>     (run inside xvfb-run and dbus-run-session)
set -eu
program=$1
artefacts=$2
mkdir -p "$artefacts"
work=$(mktemp -d)
pid=
stop_program() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop_program; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" OVIDRA_SECRET_STORE=file GTK_A11Y=none
export OVIDRA_WEBVIEW_CONSOLE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME"

# The web view writes the page's console to standard error.
"$program" > "$artefacts/program.out" 2>&1 &
pid=$!
waited=0
until grep -q '\[ovidra\] first render' "$artefacts/program.out" 2>/dev/null; do
  waited=$((waited + 1))
  if [ "$waited" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the page never rendered"; cat "$artefacts/program.out"; exit 1
  fi
  sleep 0.1
done
# Past the splash's fade and the first answers of the program's commands.
sleep 2
import -window root "$artefacts/main-window.png"
stop_program
sed -n 's/.*\[ovidra\] first render after \([0-9.]*\) ms.*/first rendered home view after \1 ms (program)/p' "$artefacts/program.out"

failed=0
if grep -E 'CONSOLE [A-Z ]*ERROR|Refused to' "$artefacts/program.out"; then
  echo "FAIL: the page's console reported errors"; failed=1
fi
colours=$(identify -format %k "$artefacts/main-window.png")
if [ "$colours" -lt 2000 ]; then
  echo "FAIL: the window shows only $colours colours"; failed=1
fi
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
