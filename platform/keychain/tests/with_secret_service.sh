#!/bin/sh
# Runs a command against a Secret Service of its own: call it inside dbus-run-session. A fresh HOME
# keeps the test's keyring apart from the user's. The first argument picks the service:
#   unlocked          a real keyring, unlocked
#   locked            a real keyring holding the item "locked-item" of org.ovidra.desktop.test,
#                     its collection locked (no unlock prompt can be shown)
#   silent <program>  <program>, a service that never answers
set -eu
home=$(mktemp -d)
stub=
cleanup() {
  if [ -n "$stub" ]; then kill "$stub" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$home/.local/share/keyrings" "$home/run"
chmod 700 "$home/run"
mode=$1
shift
case "$mode" in
  unlocked | locked)
    printf 'ovidra-test-keyring' | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
    if [ "$mode" = locked ]; then
      printf 'kept' | secret-tool store --label=locked service org.ovidra.desktop.test account locked-item
      gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
    fi
    ;;
  silent)
    fifo="$home/ready"
    mkfifo "$fifo"
    "$1" >"$fifo" &
    stub=$!
    shift
    read -r _ <"$fifo"
    ;;
  *)
    echo "with_secret_service.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
"$@"
