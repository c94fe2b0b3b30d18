#!/usr/bin/env bash
# Takes docs/screenshot.png of the real window: starts Xvfb on display :99 with no
# window manager, runs the built program there, gives its window the focus (the first
# activation logs the banner and starts the listener), types "help" and Enter, scrolls
# the log back to its top so that the banner and the help text show, and grabs the
# window. Run as root (or with port 80 bindable) so that the banner reads
# "Server activated.". Needs the packages xvfb, xdotool, x11-utils and imagemagick.
# Usage: packaging/make-screenshot.sh [BUILD_DIR]   (build unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build}/vornapax
[[ -x $program ]] || program=${1:-build}/src/vornapax
[[ -x $program ]] || { echo "no built program in ${1:-build}" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
if awk 'FNR > 1 && $4 == "0A" && $2 ~ /:0050$/ { found = 1 } END { exit !found }' \
  /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
  echo "port 80 is in use: the window would show the bind failure instead" >&2
  exit 1
fi

export DISPLAY=:99
runtime=$(mktemp -d)
chmod 700 "$runtime"
xvfb_pid=
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

Xvfb :99 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
XDG_RUNTIME_DIR=$runtime "$program" >/dev/null 2>&1 &
program_pid=$!

window=
for ((tenth = 0; tenth < 100; tenth++)); do
  window=$(xdotool search --name "TCP/IP" 2>/dev/null | head -n 1) || true
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "the window did not appear within 10 s" >&2; exit 1; }

xdotool windowfocus --sync "$window"
sleep 1
xdotool type --window "$window" --delay 60 help
xdotool key --window "$window" Return
sleep 1
xdotool mousemove --window "$window" 250 250
xdotool click --repeat 15 --delay 30 4   # the wheel, up to the log's top
xdotool mousemove 1000 760
sleep 0.7
mkdir -p docs
import -window "$window" docs/screenshot.png
echo "wrote docs/screenshot.png"
