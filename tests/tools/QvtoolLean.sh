#!/usr/bin/env bash
# qvtool maps the engine's libraries alone and hands the commands that draw to qvtool-ui:
#   QvtoolLean.sh QVTOOL
set -euo pipefail
qvtool=$1
ui=$(dirname "$qvtool")/qvtool-ui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The libraries of the toolkit, the views and the windows: qvtool-ui needs them, qvtool none.
ldd "$ui" | grep -q 'libcairo\.' || fail "qvtool-ui does not link Cairo: the check below proves nothing"
for library in libcairo libpango libX11 libXcursor libfontconfig libfreetype libpng16 libglib; do
  if ldd "$qvtool" | grep -q "^[[:space:]]*$library[.-]"; then fail "qvtool maps $library"; fi
done

# A drawing command answers through qvtool as qvtool-ui answers it, status and output.
"$ui" keywords > "$work/ui.txt"
"$qvtool" keywords > "$work/qvtool.txt" || fail "qvtool keywords failed"
[ -s "$work/qvtool.txt" ] && cmp -s "$work/ui.txt" "$work/qvtool.txt" || fail "qvtool keywords differs from qvtool-ui's"

# Usage errors, of an engine command and of a drawing one: status 2 and the whole usage once.
for args in "" "play" "score" "keywords extra" "no-such-command"; do
  status=0
  # shellcheck disable=SC2086
  "$qvtool" $args > /dev/null 2> "$work/usage.txt" || status=$?
  [ "$status" -eq 2 ] || fail "qvtool $args exited $status, not 2"
  [ "$(grep -c '^usage: ' "$work/usage.txt")" -eq 1 ] || fail "qvtool $args printed the usage $(grep -c '^usage: ' "$work/usage.txt") times"
  grep -q 'qvtool play IN' "$work/usage.txt" && grep -q 'qvtool score FILE' "$work/usage.txt" ||
    fail "qvtool $args did not print the engine's and the drawing commands' usage"
done

# Without qvtool-ui beside it, a drawing command says what could not start; the engine's still run.
cp "$qvtool" "$work/qvtool"
status=0
"$work/qvtool" keywords > /dev/null 2> "$work/error.txt" || status=$?
[ "$status" -eq 1 ] || fail "a drawing command without qvtool-ui exited $status, not 1"
grep -q "^ERROR: Starting .*qvtool-ui failed: No such file or directory\.$" "$work/error.txt" ||
  fail "no reason was given: $(cat "$work/error.txt")"
XDG_DATA_HOME=$work/data "$work/qvtool" dirs > /dev/null || fail "qvtool dirs failed without qvtool-ui"
echo "qvtool is lean and hands its drawing commands over"
