#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: a second run finds everything present and only checks.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg mesa-vulkan-drivers libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswresample-dev libswscale-dev
  libbluray-dev libbluray-bin zlib1g-dev libbz2-dev libuchardet-dev
  libcurl4-openssl-dev libssl-dev curl
  nlohmann-json3-dev libicu-dev libvips-dev libpugixml-dev libhowardhinnant-date-dev libcpp-httplib-dev
  libgtk-4-dev libwebkitgtk-6.0-dev libasound2-dev libsecret-1-dev gnome-keyring libsecret-tools libglib2.0-bin
  genisoimage xvfb xauth dbus-x11 xcompmgr openbox imagemagick fonts-noto-cjk espeak-ng
  binutils locales
  # the desktop sound server's client library; the server with its tools and ALSA's plugin for it run the
  # sound tests and the audio-sync benchmark (whose calibration draws with X11's client library)
  libpulse-dev pulseaudio pulseaudio-utils libasound2-plugins libx11-dev
  # the anchor of the seek and player window benchmarks
  mpv
  clang libclang-rt-14-dev clang-format
  nodejs chromium
)

missing=()
# The page's build runs on Node.js 20 and npm; a Node.js package that brings its own npm is kept.
command -v npm >/dev/null 2>&1 || packages+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  echo "install-deps: installed ${missing[*]}"
fi

# The page's npm packages, exactly as the committed lockfile names them; skipped while the installed
# tree was made from this very lockfile (the stamp is a copy of it).
page="$(cd "$(dirname "$0")/.." && pwd)/web/page"
stamp="$page/node_modules/.ovidra-lock"
if [ -f "$page/package-lock.json" ] && ! cmp -s "$page/package-lock.json" "$stamp"; then
  (cd "$page" && npm ci --no-audit --no-fund)
  cp "$page/package-lock.json" "$stamp"
fi
