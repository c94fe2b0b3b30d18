#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that are missing for building and running the
# program ("run") or for building and testing it ("test"). Uses sudo when not root.
set -euo pipefail

what=${1:-run}
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  # Qt draws no text without a font, and its xcb platform needs these X libraries.
  fonts-dejavu-core libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-keysyms1
  libxcb-image0 libxcb-render-util0 libxcb-shape0 libxcb-xinerama0 libxcb-xkb1
)
if [[ $what == run ]]; then
  packages+=(
    qt6-wayland    # Qt's Wayland platform: the window runs natively on a Wayland desktop
    libcap2-bin    # setcap, with which run.sh lets an ordinary user's program bind port 80
  )
fi
if [[ $what == test ]]; then
  packages+=(
    libgtest-dev libbenchmark-dev python3 curl
    clang libclang-rt-14-dev          # the fuzz targets
    clang-format-14                   # scripts/check-format.sh
    desktop-file-utils appstream dpkg-dev file lintian   # the desktop files and the package
    socat busybox iproute2            # the benchmarks' other servers, nstat
    xvfb xdotool x11-utils imagemagick   # packaging/make-screenshot.sh
    librsvg2-bin                      # rsvg-convert: resources/icons/make-icons.sh
    openbox                           # the benchmarks' real-window rows (on Xvfb)
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
