#!/bin/sh
# Draws the page's own sample posters and product logo into public/assets with ImageMagick: gradients, a few
# shapes and an invented Latin title, nothing taken from elsewhere. Run it again only to change the artwork.
set -eu
cd "$(dirname "$0")/../public/assets"
mkdir -p movie-posters
magick=convert
[ -x /usr/bin/convert ] && magick=/usr/bin/convert
font=DejaVu-Sans-Bold

# title|top colour|bottom colour|shape colour
posters='NORTHERN LIGHT|#0f2027|#2c5364|#f6d365
PAPER HARBOR|#3a1c71|#d76d77|#ffaf7b
THE LONG FIELD|#134e5e|#71b280|#fdfc47
IRON GARDEN|#232526|#414345|#e96443
SALT AND EMBER|#42275a|#734b6d|#f0c27b
QUIET ORBIT|#000428|#004e8f|#a1c4fd
RED MERIDIAN|#870000|#190a05|#ffd452
GLASS RIVER|#1d4350|#a43931|#c9ffbf
LAST TRAIN EAST|#2b5876|#4e4376|#fbd786
WINTER SIGNAL|#3e5151|#decba4|#ffffff
HOLLOW CROWN|#200122|#6f0000|#f7971e
BLUE HOURS|#1a2980|#26d0ce|#ffe29f
DUST CIRCUS|#5a3f37|#2c7744|#ffd86f
MIDNIGHT ATLAS|#0f0c29|#302b63|#ff6a88
SILENT TIDE|#114357|#f29492|#ffffff
AMBER CITY|#e65c00|#1f1c18|#f9d423
FALLEN STARS|#141e30|#243b55|#e0eafc
GREEN ECHO|#093028|#237a57|#c6ffdd
VELVET ROAD|#4b134f|#c94b4b|#fceabb
OPEN SKY|#2980b9|#2c3e50|#f5af19'

n=0
printf '%s\n' "$posters" | while IFS='|' read -r title top bottom shape; do
  n=$((n + 1))
  name=$(printf 'movie-posters/movie poster_%02d.webp' "$n")
  cx=$((60 + (n * 37) % 180))
  cy=$((110 + (n * 53) % 140))
  r=$((40 + (n * 11) % 50))
  $magick -size 300x450 "gradient:$top-$bottom" \
    -fill "$shape" -draw "fill-opacity 0.55 circle $cx,$cy $((cx + r)),$cy" \
    -fill "$shape" -draw "fill-opacity 0.25 polygon 0,450 150,$((260 + n * 3)) 300,450" \
    -stroke "$shape" -strokewidth 3 -fill none -draw "stroke-opacity 0.6 rectangle 14,14 286,436" \
    -stroke none -fill white -font "$font" -pointsize 26 -gravity south \
    -size 260x -background none caption:"$title" -gravity south -geometry +0+40 -composite \
    -strip -quality 70 "$name"
done

$magick -size 512x512 xc:none \
  -fill '#1b1f3a' -draw 'roundrectangle 24,24 488,488 96,96' \
  \( -size 512x512 radial-gradient:'#5b8cff'-'#1b1f3a' \) -compose atop -composite -compose over \
  -stroke white -strokewidth 28 -fill none -draw 'circle 256,256 256,112' \
  -stroke none -fill white -draw 'polygon 220,190 220,322 330,256' \
  -depth 8 -colors 64 -strip -define png:compression-level=9 ovidralogo.png
