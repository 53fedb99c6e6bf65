#!/usr/bin/env bash
# qvtool splash: the overlay's frames at 60 frames per second with a stand-in library, read by
# ImageMagick. Frame 0 is the black veil; a loaded city is brighter in the middle than at the top;
# the title bit changes only the title card's rectangles; the credits come, go and come back.
#   QvtoolSplash.sh QVTOOL WORK_FOLDER
set -euo pipefail
qvtool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

W=480
H=270
U=$((H / 50))
D=$(((6 * U / 8) / 4))
frame() { printf '%s/frame-%05d.png' "$1" "$2"; }
run() {
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  "$qvtool" splash "$dir" --size ${W}x${H} "$@"
}
# The largest channel value (0..1) and the mean brightness of a region (WxH+X+Y).
maximum() { convert "$1" -crop "$2" +repage -format "%[fx:maxima]" info:; }
mean() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:mean]" info:; }
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# Loading from the first sample: frame 0 is black all over.
run loading --frames 1 --loading 1-400 --seed 3
got=$(maximum "$(frame "$work/loading" 0)" ${W}x${H}+0+0)
[ "$got" = 0 ] || fail "frame 0 is not black all over (largest channel $got)"

# Loaded: eight seconds on, the lit block in the middle outshines the sky at the top.
run loaded --frames 481 --every 480 --loaded --seed 3
f=$(frame "$work/loaded" 480)
centre=$(mean "$f" $((W / 10))x$((H / 10))+$((W * 9 / 20))+$((H * 9 / 20)))
top=$(mean "$f" ${W}x1+0+0)
above "$centre" "$top" || fail "frame 480: the centre's mean brightness $centre is not above the top row's $top"

# The title bit: same seed, flags 102 against 100. Frame 400 comes before the card fades in
# (nothing differs); at frame 720 the pictures differ, but only inside the title's and the
# version line's rectangles.
run title --frames 721 --every 80 --seed 9 --flags 102
run untitled --frames 721 --every 80 --seed 9 --flags 100
n=$(differing "$(frame "$work/title" 400)" "$(frame "$work/untitled" 400)")
[ "$n" = 0 ] || fail "frames 400 differ in $n pixels"
a=$(frame "$work/title" 720)
b=$(frame "$work/untitled" 720)
n=$(differing "$a" "$b")
[ "$n" != 0 ] || fail "frames 720 are alike: no title was drawn"
top=$((H - 3 * (U + D) - 2 * U))
mask=(-fill black -draw "rectangle $((2 * U)),$top $((W - 2 * U - 1)),$((H - 1))")
convert "$a" "${mask[@]}" "$work/title-masked.png"
convert "$b" "${mask[@]}" "$work/untitled-masked.png"
n=$(differing "$work/title-masked.png" "$work/untitled-masked.png")
[ "$n" = 0 ] || fail "frames 720 differ in $n pixels outside the title card's rectangles"

# Credits: shown at frame 0, swept away and hidden at frame 250, shown again as the lines start
# over 700 frames (11.667 s) after they began sweeping at frame 1.
band=${W}x$((3 * U + 4 * D + 6))+0+$((H / 2 - 3 * U - 2))
run credits-early --frames 251 --every 250 --flags 0x80
run credits-late --frames 704 --every 703 --flags 0x80
got=$(maximum "$(frame "$work/credits-early" 0)" "$band")
above "$got" 0 || fail "frame 0 shows no credits"
got=$(maximum "$(frame "$work/credits-early" 250)" "$band")
[ "$got" = 0 ] || fail "frame 250 still shows credits ($got)"
got=$(maximum "$(frame "$work/credits-late" 703)" "$band")
above "$got" 0 || fail "frame 703 shows no credits"

# The tagline's and the credits' faces map to the installed fonts.
case "$("$qvtool" fonts match "Segoe Print")" in
  */ComicNeue-Regular.*) ;;
  *) fail "Segoe Print is not Comic Neue" ;;
esac
case "$("$qvtool" fonts match Daytona)" in
  */DejaVuSans.ttf) ;;
  *) fail "Daytona is not DejaVu Sans" ;;
esac

# Wrong arguments are a usage error.
for args in "--frames 1" "--size 10x10" "--size 10x10 --frames 1 --loading 9-3" "--size 10x10 --frames 1 --flags 0x100"; do
  # shellcheck disable=SC2086
  if "$qvtool" splash "$work" $args 2>/dev/null; then fail "accepted: $args"; else [ $? = 2 ] || fail "not a usage error: $args"; fi
done

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
rm -rf "$work"
echo "qvtool splash: all checks passed"
