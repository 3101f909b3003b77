#!/usr/bin/env bash
# Draws the window's pictures with ImageMagick and writes them into assets/:
#   quorlatxt.png        the program icon, 32 x 32, 16 colours (window, taskbar, desktop menu)
#   quorlatxt@2x.png     the same drawing at 64 x 64, for screens scaled by 2
#   icons/NxN.png        the same drawing at the desktop's icon sizes (16 to 256), installed
#                        into the hicolor theme beside the scalable assets/quorlatxt.svg
#   logo.jpg             the banner logo, 150 x 70, JPEG; logo@2x.jpg at 300 x 140
#   contact.png          the footer icon beside the contact number, 32 x 32; contact@2x.png
#   home.png             the footer icon beside the home-page address, 32 x 32; home@2x.png
# Each drawing is written once in the coordinates of its 1x picture and scaled by an affine
# transform for the others, so every size shows the same picture drawn sharp (not enlarged).
# assets/quorlatxt.svg is the icon's drawing in SVG, kept by hand in step with the one below.
# The pictures are ours; the generated files are committed, so a build needs no ImageMagick.
# Re-run after changing a drawing: scripts/make_assets.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets"
mkdir -p "$out/icons"

# Metadata that changes from run to run (dates, software) is left out, so a re-run
# gives the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

latin_font="$(fc-match -f '%{file}' 'DejaVu Sans:bold')"
cjk_font="$(fc-match -f '%{file}' 'WenQuanYi Micro Hei')"

# Program icon: a blue book with white pages and a red dashed cut across it (32 x 32 units).
icon=(-fill '#1f4e9c' -stroke '#0b2a5c' -strokewidth 1 -draw 'roundrectangle 4,3 27,28 3,3'
  -fill white -stroke none -draw 'rectangle 8,6 24,25'
  -fill '#1f4e9c' -draw 'rectangle 10,9 22,10' -draw 'rectangle 10,13 22,14'
  -draw 'rectangle 10,20 22,21' -draw 'rectangle 10,23 18,24'
  -fill '#d42020' -draw 'rectangle 2,16 7,17' -draw 'rectangle 10,16 15,17'
  -draw 'rectangle 18,16 23,17' -draw 'rectangle 26,16 30,17')

# Contact icon: a speech bubble with three dots (32 x 32 units).
contact=(-fill '#2a8bd8' -stroke '#145a94' -strokewidth 1 -draw 'roundrectangle 2,4 29,22 6,6'
  -stroke none -fill '#2a8bd8' -draw 'polygon 8,21 14,21 6,29'
  -fill white -draw 'circle 9,13 11,13' -draw 'circle 16,13 18,13' -draw 'circle 23,13 25,13')

# Home icon: a house with a red roof (32 x 32 units).
home=(-fill '#d42020' -stroke '#8a1010' -strokewidth 1 -draw 'polygon 16,3 30,16 2,16'
  -fill '#f2e6c9' -stroke '#806a40' -draw 'rectangle 6,15 26,29'
  -fill '#1f4e9c' -stroke none -draw 'rectangle 13,20 19,29'
  -fill '#7fb5e8' -draw 'rectangle 21,18 24,21' -draw 'rectangle 8,18 11,21')

# The logo's pictures (150 x 70 units); its texts are placed by logo() below.
logo_mark=(-fill '#1f4e9c' -stroke '#0b2a5c' -strokewidth 1 -draw 'roundrectangle 6,14 38,56 4,4'
  -fill white -stroke none -draw 'rectangle 11,19 33,51'
  -fill '#1f4e9c' -draw 'rectangle 14,24 30,25' -draw 'rectangle 14,29 30,30'
  -draw 'rectangle 14,42 30,43' -draw 'rectangle 14,47 26,48'
  -fill '#d42020' -draw 'rectangle 2,35 9,36' -draw 'rectangle 13,35 20,36'
  -draw 'rectangle 24,35 31,36' -draw 'rectangle 35,35 42,36')

# affine SCALE: the transform that draws the 1x coordinates at SCALE times the size.
affine() { echo "$1,0,0,$1,0,0"; }

# square SIZE SCALE OUTPUT DRAWING...: a transparent square picture of one drawing.
square() {
  local size=$1 scale=$2 output=$3
  shift 3
  convert -size "${size}x${size}" xc:none -affine "$(affine "$scale")" "$@" "${strip[@]}" \
    "PNG32:$output"
}

# logo SCALE OUTPUT: the banner logo; text is placed in output pixels (-annotate ignores the
# affine transform), so its sizes and offsets are scaled here.
logo() {
  local s=$1 output=$2
  convert -size "$((150 * s))x$((70 * s))" xc:white -affine "$(affine "$s")" "${logo_mark[@]}" \
    -font "$latin_font" -pointsize $((17 * s)) -fill '#1f4e9c' -annotate "+$((46 * s))+$((34 * s))" 'Quorla' \
    -fill '#d42020' -annotate "+$((109 * s))+$((34 * s))" 'Txt' \
    -font "$cjk_font" -pointsize $((13 * s)) -fill '#404040' -annotate "+$((48 * s))+$((55 * s))" '小说章节分割' \
    -quality 92 -strip "$output"
}

# The program icon at 1x in 16 colours, as the window shows it on an unscaled screen.
convert -size 32x32 xc:none "${icon[@]}" -colors 16 "${strip[@]}" "PNG8:$out/quorlatxt.png"
square 64 2 "$out/quorlatxt@2x.png" "${icon[@]}"
for size in 16 24 48 64 128 256; do
  square "$size" "$(awk "BEGIN { print $size / 32 }")" "$out/icons/${size}x${size}.png" "${icon[@]}"
done

logo 1 "$out/logo.jpg"
logo 2 "$out/logo@2x.jpg"

convert -size 32x32 xc:none "${contact[@]}" "${strip[@]}" "PNG32:$out/contact.png"
square 64 2 "$out/contact@2x.png" "${contact[@]}"
convert -size 32x32 xc:none "${home[@]}" "${strip[@]}" "PNG32:$out/home.png"
square 64 2 "$out/home@2x.png" "${home[@]}"

identify "$out"/quorlatxt*.png "$out"/icons/*.png "$out"/logo*.jpg "$out"/contact*.png \
  "$out"/home*.png
