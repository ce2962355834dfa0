#!/usr/bin/env bash
# Renders the application icon (app/ui/icons/app.svg) into the Windows icon the runner's resources
# use (runner/win32/app.ico), with the sizes Windows asks for. The .ico is committed; run this
# after changing the SVG. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 20 24 32 40 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$root/app/ui/icons/app.svg" -o "$work/$size.png"
    pngs+=("$work/$size.png")
done
# Small sizes as classic bitmaps, 256 as PNG (the form Windows expects for that size).
icotool -c -o "$root/runner/win32/app.ico.tmp" "${pngs[@]:0:8}" -r "$work/256.png"
mv "$root/runner/win32/app.ico.tmp" "$root/runner/win32/app.ico"
echo "wrote runner/win32/app.ico"
