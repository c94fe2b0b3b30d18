#!/usr/bin/env bash
# Renders the icon, org.example.Vornapax.svg, as the PNGs of every size that the package
# installs into hicolor and the window takes: org.example.Vornapax-SIZE.png. Run it after
# changing the SVG; the PNGs are kept in the repository, so that a build needs no SVG
# renderer. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" org.example.Vornapax.svg \
    --output "org.example.Vornapax-$size.png"
done
