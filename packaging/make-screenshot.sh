#!/usr/bin/env bash
# Takes docs/screenshot.png of the real window: starts Xvfb on a free display from :99 on
# with no window manager, runs the built program there, gives its window the focus (the first
# activation logs the banner and starts the listener), types "help" and Enter, scrolls
# the log back to its top so that the banner and the help text show, and grabs the
# window. Run as root (or with port 80 bindable) so that the banner reads
# "Server activated.". Needs the packages xvfb, xdotool, x11-utils and imagemagick, and
# curl for the modes with traffic.
#   --scale 2  the window at a scale factor of 2 (QT_SCALE_FACTOR), as on a screen of
#              twice the density: docs/screenshot-scale2.png
#   --dark     a dark palette, handed to the program as a KDE desktop hands it (Qt's own
#              KDE theme reading a colour scheme): docs/screenshot-dark.png
#   --find     after "help", the times column on (the context menu's Show Times) and the
#              find bar (Ctrl+F) looking for "URL", at its second match; the log is left
#              where the match is: docs/screenshot-find.png
#   --menu     after "help", the times column on and the log's context menu open, with
#              the Show Times check mark: docs/screenshot-menu.png, or with --dark
#              docs/screenshot-menu-dark.png
#   --peers    after "help", two peers on loopback at once: a raw session (bash's
#              /dev/tcp) whose lines come around curl's HTTP request, the last of them a
#              line of odd bytes; then the times and peers columns on (the context menu's
#              Show Times and Show Peers): docs/screenshot-peers.png
#   --narrow   as --peers, then Ctrl+Shift+O (Only This Connection) on the raw session's
#              line of odd bytes: the log showing that connection's lines alone, the find
#              bar saying so: docs/screenshot-narrow.png
#   --bytes    as --peers, then the context menu's Show Bytes... on that line: the window
#              of its bytes over the main one: docs/screenshot-bytes.png
# Usage: packaging/make-screenshot.sh [--scale N] [--dark]
#          [--find | --menu | --peers | --narrow | --bytes] [BUILD_DIR]
#        (build unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
dark=false
find=false
menu=false
traffic=

while [[ $# -gt 0 ]]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --dark) dark=true; shift ;;
    --find) find=true; shift ;;
    --menu) menu=true; shift ;;
    --peers | --narrow | --bytes) traffic=${1#--}; shift ;;
    *) break ;;
  esac
done
shot=docs/screenshot.png
[[ $scale != 1 ]] && shot=docs/screenshot-scale$scale.png
$dark && shot=docs/screenshot-dark.png
$find && shot=docs/screenshot-find.png
if $menu; then
  shot=docs/screenshot-menu.png
  $dark && shot=docs/screenshot-menu-dark.png
fi
[[ -n $traffic ]] && shot=docs/screenshot-$traffic.png
program=${1:-build}/vornapax
[[ -x $program ]] || program=${1:-build}/src/vornapax
[[ -x $program ]] || { echo "no built program in ${1:-build}" >&2; exit 1; }
tools=(Xvfb xdotool import)
[[ -n $traffic ]] && tools+=(curl)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
if awk 'FNR > 1 && $4 == "0A" && $2 ~ /:0050$/ { found = 1 } END { exit !found }' \
  /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
  echo "port 80 is in use: the window would show the bind failure instead" >&2
  exit 1
fi

display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
export DISPLAY=:$display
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

theme=()
if $dark; then
  # Breeze Dark's colours for the parts of a palette that Qt reads from kdeglobals.
  mkdir "$runtime/config"
  cat >"$runtime/config/kdeglobals" <<'COLOURS'
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=239,240,241
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
COLOURS
  theme=(QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5 XDG_CONFIG_HOME="$runtime/config")
fi

# Room for the window at any scale; the mouse is parked in the bottom right corner.
width=$((1024 * scale))
height=$((768 * scale))
Xvfb "$DISPLAY" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
env XDG_RUNTIME_DIR="$runtime" QT_SCALE_FACTOR="$scale" "${theme[@]}" "$program" >/dev/null 2>&1 &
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
if [[ -n $traffic ]]; then
  # A raw session and an HTTP request at once, each a connection of its own.
  exec 3<>/dev/tcp/127.0.0.1/80
  printf 'hello from a raw session\r\n' >&3
  sleep 0.3
  curl -s -o /dev/null -H 'User-Agent: curl' http://127.0.0.1/index.html || true
  sleep 0.3
  printf 'caf\xc3\xa9 \x01 \xff\x7f a bare LF\n' >&3
  sleep 0.3
  exec 3>&-
  sleep 0.5
  xdotool mousemove --window "$window" $((250 * scale)) $((250 * scale))
  # Show &Times, then Show P&eers.
  for entry in t e; do
    xdotool click 3
    sleep 0.5
    # shellcheck disable=SC2086  # the keys of an entry are words of their own
    xdotool key $entry
    sleep 0.5
  done
  if [[ $traffic != peers ]]; then
    # The caret to the line of odd bytes, found in the find bar, which goes again.
    xdotool key --window "$window" ctrl+f
    sleep 0.3
    xdotool type --window "$window" --delay 60 caf
    xdotool key --window "$window" Return ctrl+a BackSpace Escape
    sleep 0.3
  fi
  if [[ $traffic == narrow ]]; then
    xdotool key --window "$window" ctrl+shift+o
  elif [[ $traffic == bytes ]]; then
    xdotool key --window "$window" Menu    # the context menu on the caret's line
    sleep 0.5
    xdotool key b                          # Show &Bytes...
  fi
elif $find; then
  xdotool mousemove --window "$window" $((250 * scale)) $((250 * scale))
  xdotool click 3                          # the log's context menu
  sleep 0.5
  xdotool key t                            # Show &Times
  sleep 0.5
  xdotool key --window "$window" ctrl+f
  sleep 0.3
  xdotool type --window "$window" --delay 60 URL
  xdotool key --window "$window" F3
elif $menu; then
  xdotool mousemove --window "$window" $((150 * scale)) $((200 * scale))
  xdotool click 3                          # the log's context menu
  sleep 0.5
  xdotool key t                            # Show &Times
  sleep 0.5
  xdotool click 3                          # open again, with the check mark
else
  xdotool mousemove --window "$window" $((250 * scale)) $((250 * scale))
  xdotool click --repeat 15 --delay 30 4   # the wheel, up to the log's top
fi
$menu || xdotool mousemove $((width - 24)) $((height - 8))
sleep 0.7
mkdir -p docs
if $menu || [[ $traffic == bytes ]]; then
  # The menu, or the bytes' window, is a window of its own over the main one: the
  # screen, cut to the main window and what stands out of it to the right and below.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  bytes=$(xdotool search --name "^Bytes of " 2>/dev/null | head -n 1) || true
  if [[ $traffic == bytes && -n $bytes ]]; then
    # Both windows: the main one and the bytes' window over it, which stands out.
    right=$((X + WIDTH)) bottom=$((Y + HEIGHT))
    eval "$(xdotool getwindowgeometry --shell "$bytes")"
    ((X + WIDTH > right)) && right=$((X + WIDTH))
    ((Y + HEIGHT > bottom)) && bottom=$((Y + HEIGHT))
    eval "$(xdotool getwindowgeometry --shell "$window")"
    WIDTH=$((right - X)) HEIGHT=$((bottom - Y))
  fi
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
else
  import -window "$window" "$shot"
fi
echo "wrote $shot"
