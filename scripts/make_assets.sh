#!/usr/bin/env bash
# Draws the window's pictures with ImageMagick and writes them into assets/:
#   quorlatxt.png  the program icon, 32 x 32, 16 colours (window, taskbar, desktop menu)
#   logo.jpg       the banner logo, 150 x 70, JPEG
#   contact.png    the footer icon beside the contact number, 32 x 32
#   home.png       the footer icon beside the home-page address, 32 x 32
# The pictures are ours; the generated files are committed, so a build needs no ImageMagick.
# Re-run after changing a drawing: scripts/make_assets.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets"
mkdir -p "$out"

# Metadata that changes from run to run (dates, software) is left out, so a re-run
# gives the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

latin_font="$(fc-match -f '%{file}' 'DejaVu Sans:bold')"
cjk_font="$(fc-match -f '%{file}' 'WenQuanYi Micro Hei')"

# Program icon: a blue book with white pages and a red dashed cut across it.
convert -size 32x32 xc:none \
  -fill '#1f4e9c' -stroke '#0b2a5c' -strokewidth 1 -draw 'roundrectangle 4,3 27,28 3,3' \
  -fill white -stroke none -draw 'rectangle 8,6 24,25' \
  -fill '#1f4e9c' -draw 'rectangle 10,9 22,10' -draw 'rectangle 10,13 22,14' \
  -draw 'rectangle 10,20 22,21' -draw 'rectangle 10,23 18,24' \
  -fill '#d42020' -draw 'rectangle 2,16 7,17' -draw 'rectangle 10,16 15,17' \
  -draw 'rectangle 18,16 23,17' -draw 'rectangle 26,16 30,17' \
  -colors 16 "${strip[@]}" "PNG8:$out/quorlatxt.png"

# Logo: the book mark, the name and a short Chinese line on white.
convert -size 150x70 xc:white \
  -fill '#1f4e9c' -stroke '#0b2a5c' -strokewidth 1 -draw 'roundrectangle 6,14 38,56 4,4' \
  -fill white -stroke none -draw 'rectangle 11,19 33,51' \
  -fill '#1f4e9c' -draw 'rectangle 14,24 30,25' -draw 'rectangle 14,29 30,30' \
  -draw 'rectangle 14,42 30,43' -draw 'rectangle 14,47 26,48' \
  -fill '#d42020' -draw 'rectangle 2,35 9,36' -draw 'rectangle 13,35 20,36' \
  -draw 'rectangle 24,35 31,36' -draw 'rectangle 35,35 42,36' \
  -font "$latin_font" -pointsize 17 -fill '#1f4e9c' -annotate +46+34 'Quorla' \
  -fill '#d42020' -annotate +109+34 'Txt' \
  -font "$cjk_font" -pointsize 13 -fill '#404040' -annotate +48+55 '小说章节分割' \
  -quality 92 -strip "$out/logo.jpg"

# Contact icon: a speech bubble with three dots.
convert -size 32x32 xc:none \
  -fill '#2a8bd8' -stroke '#145a94' -strokewidth 1 -draw 'roundrectangle 2,4 29,22 6,6' \
  -stroke none -fill '#2a8bd8' -draw 'polygon 8,21 14,21 6,29' \
  -fill white -draw 'circle 9,13 11,13' -draw 'circle 16,13 18,13' -draw 'circle 23,13 25,13' \
  "${strip[@]}" "PNG32:$out/contact.png"

# Home icon: a house with a red roof.
convert -size 32x32 xc:none \
  -fill '#d42020' -stroke '#8a1010' -strokewidth 1 -draw 'polygon 16,3 30,16 2,16' \
  -fill '#f2e6c9' -stroke '#806a40' -draw 'rectangle 6,15 26,29' \
  -fill '#1f4e9c' -stroke none -draw 'rectangle 13,20 19,29' \
  -fill '#7fb5e8' -draw 'rectangle 21,18 24,21' -draw 'rectangle 8,18 11,21' \
  "${strip[@]}" "PNG32:$out/home.png"

identify "$out/quorlatxt.png" "$out/logo.jpg" "$out/contact.png" "$out/home.png"
