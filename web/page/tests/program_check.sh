#!/bin/sh
# The real program under a virtual display serving the embedded page: it must load under the
# security policy without refusals or script errors and show the home page. The web engine's own
# strings (a form's message here) are Chinese, as every text of the program, though it starts as
# under an English desktop.
#   program_check.sh <ovidra> <artefact folder>     (run inside xvfb-run and dbus-run-session)
set -eu
. "$(dirname "$0")/program_run.sh"
run_begin "$2" 160
program_environment

shows_home() {
  grab_screen "$artefacts/main-window.png"
  [ "$(identify -format %k "$artefacts/main-window.png")" -ge 2000 ]
}

check_step='the home page'
echo "console.info('[check] web engine text: ' + Object.assign(document.createElement('input'), { required: true }).validationMessage);" > "$work/check.js"
export OVIDRA_WEBVIEW_CHECK_SCRIPT="$work/check.js" LANG=C.UTF-8 LANGUAGE=en_US:en
unset LC_ALL LC_MESSAGES
start_program "$artefacts/program.out" "$1"
wait_for 'the first render' 60 grep -q '\[ovidra\] first render' "$program_log"
# Past the splash's fade and the first answers of the program's commands; a loaded machine can
# take longer to put the painted window on the display.
sleep 2
wait_for 'the painted home page on the display' 30 shows_home
stop_program
sed -n 's/.*\[ovidra\] first render after \([0-9.]*\) ms.*/first rendered home view after \1 ms (program)/p' "$program_log"

failed=0
console_clean "$program_log" || failed=1
check_lines | sed 's/^/  /'
check_lines | grep -qx 'web engine text: 填写此字段' || { echo "FAIL: the web engine's own text is not Chinese"; failed=1; }
check_result "$failed"
