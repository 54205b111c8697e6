#!/usr/bin/env bash
# Renders the PNG sizes of the two icons from their SVG drawings (ImageMagick with librsvg). Run it after
# changing a drawing and commit the PNGs with it: the build does not render them.
set -euo pipefail
cd "$(dirname "$0")"
for name in wharftoll wharftoll-dbrestore; do
    for size in 16 22 24 32 48 64 128 256; do
        convert -background none -density 300 "$name.svg" -resize "${size}x${size}" "PNG32:$name-$size.png"
    done
done
