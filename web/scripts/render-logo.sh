#!/usr/bin/env bash
# Renders the two logo pictures from web/logo.svg with ImageMagick: the tile on the page's dark
# ground (256 x 256, RGB) and the white drawing alone on a transparent ground (512 x 512, RGBA;
# sharp in the header at any zoom, and small enough to keep the embedded files small).
# ImageMagick reads SVG through rsvg-convert (Debian: librsvg2-bin), which renders at the size the
# SVG declares, so the mark's copy declares 512 px instead of being scaled up afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "render-logo: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The rounded corners fall on the interface's background colour.
convert -background none logo.svg -background '#090a0d' -flatten -alpha off \
  -define png:color-type=2 -strip public/tessarix-logo.png

sed -e '/id="tile"/d' -e 's/width="256" height="256"/width="512" height="512"/' logo.svg >"$work/mark.svg"
convert -background none "$work/mark.svg" -define png:color-type=6 -strip public/tessarix-logo-clean.png
