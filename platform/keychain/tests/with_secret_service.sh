#!/bin/sh
# Runs a command against a real Secret Service of its own: call it inside dbus-run-session. A
# fresh HOME keeps the test's keyring apart from the user's.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$home/.local/share/keyrings" "$home/run"
chmod 700 "$home/run"
printf 'ovidra-test-keyring' | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
"$@"
