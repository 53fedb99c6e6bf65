#!/usr/bin/env bash
# qvtool's pictures and fonts against outside readers: ImageMagick reads the drawn PNGs, fc-match
# reads our private font configuration, pango-view measures the probe text on its own.
#   QvtoolDraw.sh QVTOOL WORK_FOLDER
set -euo pipefail
qvtool=$1
work=$2
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
expect_pixel() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at ($2, $3) is $got, not $4"
}

"$qvtool" draw-test d2d 25 15 a.png
expect_pixel a.png 0 0 00FF00
expect_pixel a.png 10 5 000000
expect_pixel a.png 15 12 FF0000
"$qvtool" draw-test vst 100 30 b.png
expect_pixel b.png 35 15 0000FF
expect_pixel b.png 55 15 00FF00
expect_pixel b.png 10 5 000000
[ "$(identify -format '%w %h' a.png)" = "25 15" ] || fail "a.png is not 25 x 15"

"$qvtool" fonts config > fonts.conf
export FONTCONFIG_FILE=$work/fonts.conf
for face in Arial:bold Arial "Times New Roman" Quorvenda dariv2; do
  ours=$("$qvtool" fonts match "$face")
  theirs=$(fc-match -f '%{file}' "$face" 2>/dev/null)
  [ "$ours" = "$theirs" ] || fail "$face: qvtool matches $ours, fc-match $theirs"
done
[ "$("$qvtool" fonts match Arial:bold)" = /usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf ] ||
  fail "Arial bold is not Liberation Sans Bold"
case "$("$qvtool" fonts match Quorvenda)" in
  */Quorvenda/fonts/Quorvenda.ttf) ;;
  *) fail "Quorvenda is not our own font file" ;;
esac

probe="C#5 01 64 S7F"
measure_against_pango() {  # face style size pango-font
  local rect ours theirs
  rect=$("$qvtool" fonts measure d2d "$1" "$3" "$2" "$probe")
  read -r left _ right _ <<<"$rect"
  ours=$((right - left))
  pango-view --font="$4" --dpi=96 --hinting=none --hint-metrics=off --subpixel-positions --margin=0 -q \
    -o t.png -t "$probe"
  theirs=$(identify -format '%w' t.png)
  local diff=$((ours - theirs))
  [ "${diff#-}" -le 1 ] || fail "$1 $3 style $2: measureText $ours, pango-view $theirs"
}
for size in 10 12 14; do
  measure_against_pango Arial 1 "$size" "Liberation Sans Bold ${size}px"
done
measure_against_pango Quorvenda 0 16 "Quorvenda 16px"

# The colour palette's popup: 2-pixel border, 10-pixel swatches, UI colour 0 around them.
"$qvtool" draw-test palette p.png
[ "$(identify -format '%w %h' p.png)" = "164 44" ] || fail "p.png is not 164 x 44"
expect_pixel p.png 0 0 101010
palette_rows=(
  "404040 606000 7F7F00 7F4000 7F0000 7F0040 7F007F 60007F 00207F 00407F 00607F 007F7F 407F00 007F00 006000 004040"
  "7F7F7F 87873F 9F9F3F 9F6F3F 9F3F3F 9F3F6F 9F3F9F 873F9F 3F579F 3F6F9F 3F879F 3F9F9F 6F9F3F 3F9F3F 3F873F 3F6F6F"
  "BEBEBE AFAF7F BFBF7F BF9F7F BF7F7F BF7F9F BF7FBF AF7FBF 7F8FBF 7F9FBF 7FAFBF 7FBFBF 9FBF7F 7FBF7F 7FAF7F 7F9F9F"
  "FDFDFD D7D7BF DFDFBF DFCFBF DFBFBF DFBFCF DFBFDF D7BFDF BFC7DF BFCFDF BFD7DF BFDFDF CFDFBF BFDFBF BFD7BF BFCFCF"
)
# One ImageMagick call reads all 64 centres.
format=""
for r in 0 1 2 3; do for c in $(seq 0 15); do format+="%[hex:p{$((7 + 10 * c)),$((7 + 10 * r))}] "; done; done
read -r -a swatches <<<"$(convert p.png -format "$format" info:)"
for r in 0 1 2 3; do
  read -r -a expected <<<"${palette_rows[$r]}"
  for c in $(seq 0 15); do
    got=${swatches[$((16 * r + c))]}
    [ "$got" = "${expected[$c]}" ] || fail "palette swatch row $r column $c is $got, not ${expected[$c]}"
  done
done

# A dialog page: the body (UI colour 8) clear of its children, the margin (UI colour 9).
"$qvtool" draw-test dialog d.png
expect_pixel d.png 60 140 404145
expect_pixel d.png 1 80 101010

[ "$failures" -eq 0 ] || exit 1
echo "all pictures and fonts agree"
