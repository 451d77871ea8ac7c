#!/usr/bin/env bash
# Draws the front end's avatar images into web/public. Run by hand when the artwork changes;
# the images are committed. Needs Debian's imagemagick (its own convert, by full path).
set -euo pipefail
cd "$(dirname "$0")/../web/public"
convert=/usr/bin/convert

# avatar W H BACKGROUND FIGURE OUT: a round figure on a rounded tile.
avatar() {
  local w=$1 h=$2 bg=$3 fg=$4 out=$5
  local r=$(( (w < h ? w : h) / 6 ))
  local cx=$(( w / 2 )) cy=$(( h * 2 / 5 ))
  local head=$(( (w < h ? w : h) / 6 ))
  "$convert" -size "${w}x${h}" xc:none \
    -fill "$bg" -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) $r,$r" \
    -fill "$fg" -draw "circle $cx,$cy $cx,$((cy - head))" \
    -draw "ellipse $cx,$((h * 9 / 10)) $((w * 3 / 10)),$((h * 3 / 10)) 180,360" \
    -fill "$bg" -draw "circle $((cx - head / 3)),$((cy - head / 6)) $((cx - head / 3)),$((cy - head / 6 - head / 8))" \
    -draw "circle $((cx + head / 3)),$((cy - head / 6)) $((cx + head / 3)),$((cy - head / 6 - head / 8))" \
    -depth 8 -strip -define png:exclude-chunks=date,time "PNG32:$out"
}

avatar 842 842 '#2f6fed' '#ffffff' pelmaravatar.png
cp pelmaravatar.png pelmar.png
avatar 751 766 '#14a37f' '#ffffff' pelmaravatar-1.png
avatar 842 842 '#e0703a' '#fff6e8' pelmaravatar-3.png
avatar 842 842 '#7b4fd6' '#f3ecff' pelmaravatar-4.png
# The older avatar is JPEG data under a .png name.
"$convert" pelmaravatar.png -resize 300x300 -background '#ffffff' -flatten -strip -quality 85 jpeg:pelmar_ava.png
