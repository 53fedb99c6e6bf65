#!/usr/bin/env bash
# qvtool grid --mode: the waveform veil and the piano roll's note bars over the grid of a song of
# our own writer, read by ImageMagick at points computed from the 12 x 16 cells (body from x 42,
# y 55, border 3 at 96 dpi); anacrusis values outside the pattern draw in both layouts and modes.
#   QvtoolGridModes.sh QVTOOL FIXTURE.xml WORK_FOLDER
set -euo pipefail
qvtool=$1
fixture=$2
work=$3
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

song=$work/piano-roll.zq
"$qvtool" convert "$fixture" "$song"
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
expect_pixel() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1 at ($2, $3) is $got, not $4 ($5)"
}
draw() { "$qvtool" grid "$song" --size 1280x720 --png "$@"; }

# Pitch p's lane runs from 42 + 3 + int(p x lane), lane = (1280 - 42 - 2 x 3) / 120: pitch 79
# from x 856 to 866, its colour inside the black border from 859. Row 0's note lasts to row 4.
draw "$work/piano-dark.png" --pattern 0 --mode 2
expect_pixel "$work/piano-dark.png" 861 87 2C2C30 "pitch 79's bar: UI[7] x 0.4625"
expect_pixel "$work/piano-dark.png" 857 87 000000 "the bar's black border"
expect_pixel "$work/piano-dark.png" 861 130 1A1816 "pitch 79's lane after the bar: a minor row's white key"
expect_pixel "$work/piano-dark.png" 460 87 101010 "a muted channel's note draws no bar"
draw "$work/piano-light.png" --pattern 0 --mode 2 --theme light
expect_pixel "$work/piano-light.png" 861 87 5B544E "pitch 79's bar, light: UI[7] x 0.65"
expect_pixel "$work/piano-light.png" 857 87 000000 "the bar's black border, light"
# Waveforms while stopped: the translucent veil over the grid, nothing over the header band.
draw "$work/waves.png" --pattern 0 --mode 1
expect_pixel "$work/waves.png" 1000 79 080808 "a plain row under the veil"
expect_pixel "$work/waves.png" 1000 20 101010 "above the veil"

# Anacrusis before and far past the pattern: every layout and mode draws, in bounded time.
for pattern in 1 2; do
  for layout in x y; do
    for mode in 1 2; do
      timeout 10 "$qvtool" grid "$song" --pattern $pattern --size 1280x720 --layout $layout --mode $mode \
        --png "$work/odd.png" || fail "pattern $pattern, layout $layout, mode $mode did not draw"
    done
  done
done

set +e
"$qvtool" grid "$song" --pattern 0 --size 100x100 --mode 3 --text >/dev/null 2>&1
[ $? -eq 2 ] || fail "mode 3 is not a usage error"
set -e
[ "$failures" -eq 0 ] || exit 1
echo "qvtool grid --mode: pictures as expected"
