#!/usr/bin/env bash
# Renders the application mark (velmar.svg) to the PNG sizes the window and the desktop entry use.
# The PNGs are committed; run this after changing the SVG (needs rsvg-convert from librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
rsvg-convert -w 32 -h 32 velmar.svg -o 32x32.png
rsvg-convert -w 128 -h 128 velmar.svg -o 128x128.png
rsvg-convert -w 256 -h 256 velmar.svg -o 128x128@2x.png
