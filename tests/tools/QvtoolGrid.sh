#!/usr/bin/env bash
# qvtool grid on a song of our own writer: the rendered text of both layouts and themes (and the
# zoomed cursor row) against golden files, and the drawn picture's pixels read by ImageMagick at
# points computed from the 12 x 16 cells (body from x 42, y 55).
#   QvtoolGrid.sh QVTOOL FIXTURE.xml GOLDEN_FOLDER WORK_FOLDER (grid-annotations.xml beside the goldens)
# With QV_REGENERATE_GOLDENS=1 the golden files are written instead of compared.
set -euo pipefail
qvtool=$1
fixture=$2
golden=$3
work=$4
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

song=$work/grid-cells.zq
"$qvtool" convert "$fixture" "$song"

check_text() {
  local name=$1
  shift
  "$qvtool" grid "$song" --pattern 0 --size 1280x720 --text "$@" >"$work/$name.txt"
  if [ "${QV_REGENERATE_GOLDENS:-0}" = 1 ]; then
    cp "$work/$name.txt" "$golden/$name.txt"
  elif ! cmp -s "$work/$name.txt" "$golden/$name.txt"; then
    fail "$name differs from its golden file:"
    diff "$golden/$name.txt" "$work/$name.txt" | head -20 || true
  fi
}
for layout in y x; do
  for theme in dark light; do
    check_text "grid-cells-$layout-$theme" --layout $layout --theme $theme
  done
done
check_text grid-cells-y-zoom --zoom --cursor 0 0 0 0

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
expect_pixel() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at ($2, $3) is $got, not $4 ($5)"
}
row() { echo $((55 + 16 * $1 + 8)); }
"$qvtool" grid "$song" --pattern 0 --size 1280x720 --cursor 0 0 2 0 --png "$work/dark.png"
expect_pixel "$work/dark.png" 1000 "$(row 0)" 58403C "a blank cell of a major row"
expect_pixel "$work/dark.png" 1000 "$(row 1)" 202020 "a blank cell of a plain row"
expect_pixel "$work/dark.png" 1000 "$(row 4)" 34302C "a blank cell of a minor row"
expect_pixel "$work/dark.png" 47 "$(row 1)" 606168 "a default channel's marker strip"
expect_pixel "$work/dark.png" 215 "$(row 1)" 29292C "a muted channel's strip"
expect_pixel "$work/dark.png" 1000 "$(row 17)" 101010 "below the 16-row pattern"
expect_pixel "$work/dark.png" 54 $((55 + 16 * 2)) FFFFFF "the cursor box's corner"
"$qvtool" grid "$song" --pattern 0 --size 1280x720 --theme light --png "$work/light.png"
expect_pixel "$work/light.png" 1000 "$(row 1)" E4DCD4 "a light plain row"
"$qvtool" grid "$song" --pattern 0 --size 1280x720 --first-row 10 --png "$work/scrolled.png"
expect_pixel "$work/scrolled.png" 1000 "$(row 0)" 202020 "row 10 first, a plain row"
expect_pixel "$work/scrolled.png" 1000 "$(row 2)" 34302C "row 12, a minor row"
expect_pixel "$work/scrolled.png" 1000 "$(row 6)" 101010 "past row 15"
[ "$(identify -format '%w %h' "$work/dark.png")" = "1280 720" ] || fail "the picture is not 1280 x 720"

# Across: headers 42 wide, bands from y 52 (channel 0: formula, note, instrument, volume and effect
# lines), rows of 4 cells from x 42. Row 0 of channel 0 has filled sub-rows.
"$qvtool" grid "$song" --pattern 0 --size 1280x720 --layout x --png "$work/across.png"
expect_pixel "$work/across.png" 90 60 202020 "the formula line of a plain row: its background, no coloured cell"
expect_pixel "$work/across.png" 47 60 90919C "the filled sub-rows' brighter bar on the formula line"
expect_pixel "$work/across.png" 47 110 90919C "that bar down the channel's band"
expect_pixel "$work/across.png" 40 110 101010 "the header strip between the tab and the band's lines"
expect_pixel "$work/across.png" 40 60 "$(pixel "$work/across.png" 36 60)" "the tab meeting its formula line"

# Annotation frames (channel 1 from x 210, rows 2 to 5): a bar down the marker column, the rest of
# the frame after it, the label on the free line above the start; the light theme widens the bar.
annotated=$work/grid-annotations.zq
"$qvtool" convert "$golden/grid-annotations.xml" "$annotated"
"$qvtool" grid "$annotated" --pattern 0 --size 1280x720 --png "$work/annotated.png"
expect_pixel "$work/annotated.png" 215 100 00C000 "the annotation's bar"
expect_pixel "$work/annotated.png" 219 100 101010 "between the bar and the frame"
expect_pixel "$work/annotated.png" 222 100 00C000 "the frame after the marker column"
expect_pixel "$work/annotated.png" 300 79 00C000 "the label on the line above the start"
"$qvtool" grid "$annotated" --pattern 0 --size 1280x720 --theme light --png "$work/annotated-light.png"
expect_pixel "$work/annotated-light.png" 212 100 00C000 "the light theme's bar, half a margin wider"
expect_pixel "$work/annotated-light.png" 219 100 00C000 "the light theme's bar, half a margin wider"

# Usage errors and a missing pattern.
set +e
"$qvtool" grid "$song" --pattern 0 --text >/dev/null 2>&1; [ $? -eq 2 ] || fail "no size is not a usage error"
"$qvtool" grid "$song" --pattern 0 --size 0x10 --text >/dev/null 2>&1; [ $? -eq 2 ] || fail "a zero size is not a usage error"
"$qvtool" grid "$song" --pattern 200 --size 100x100 --text >/dev/null 2>&1; [ $? -eq 1 ] || fail "a missing pattern is not a failure"
set -e
[ "$failures" -eq 0 ] || exit 1
echo "qvtool grid: texts and pixels as expected"
