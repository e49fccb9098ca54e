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

# A Blu-ray folder given on the command line, by a relative name: the user is told that a folder
# does not open, and what does. The page's alert is noted on the console as it shows.
check_step='a Blu-ray folder on the command line'
mkdir -p "$work/影片/BDMV/STREAM"
echo "const shown = window.alert.bind(window); window.alert = (text) => { console.info('[check] alert ' + text); shown(text); };" > "$work/check.js"
cd "$work/影片"
start_program "$artefacts/program-folder.out" "$1" BDMV
cd - > /dev/null
wait_for 'the alert about the folder' 60 sh -c "grep -q '\\[check\\] alert ' '$program_log'"
sleep 1
grab_screen "$artefacts/folder-refused.png"
stop_program
check_lines | grep '^alert ' | sed 's/^/  /'
check_lines | grep -qx 'alert 无法直接打开文件夹“BDMV”。请打开其中的媒体文件；蓝光目录请打开它的 ISO 映像，或 BDMV/STREAM 中的 .m2ts 文件。' ||
  { echo "FAIL: a folder given on the command line was not refused in words"; failed=1; }
check_result "$failed"
