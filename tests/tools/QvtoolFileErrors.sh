#!/usr/bin/env bash
# qvtool tells why a file cannot be read or written, exits 1, and leaves no half-written output:
#   QvtoolFileErrors.sh QVTOOL SONG
# SONG is a small module that plays. Reading: a missing file, a folder and a file the user may
# not read, through every command that reads a song. Writing: /dev/full (every write fails with
# ENOSPC) and a file-size limit (writes past it fail with EFBIG, as on a full disk).
set -euo pipefail
qvtool=$1
song=$2
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_failure REASON COMMAND...: the command exits 1 with "ERROR: ... failed: REASON." on stderr.
expect_failure() {
  local reason=$1 status=0
  shift
  "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$* exited $status, not 1: $(cat "$work/err")"
  grep -q "^ERROR: .* failed: $reason\.$" "$work/err" || fail "$* did not say \"$reason\": $(cat "$work/err")"
}

# The commands that read a song, with the song's path last but for their outputs.
reads() {
  local input=$1
  printf '%s\n' "dump $input" "eval $input" "convert $input $work/converted.zq" \
    "play $input $work/played.wav" "render $input $work/rendered.wav 0 0 3 0 15"
}

mkdir "$work/folder"
while read -r -a command; do
  expect_failure "no such file or directory" "$qvtool" "${command[@]}"
  [ ! -s "$work/out" ] || [ "${command[0]}" != dump ] || fail "dump printed a document of a missing file"
done < <(reads "$work/missing.mod"; reads "$work/missing.xml")
while read -r -a command; do
  expect_failure "not a regular file" "$qvtool" "${command[@]}"
done < <(reads "$work/folder")

# The superuser reads any file: the unreadable file is tried as the user "nobody" then.
cp "$song" "$work/secret.mod"
chmod 600 "$work/secret.mod"
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then
    mkdir -m 777 "$work/nobody"
    as_user=(env "XDG_DATA_HOME=$work/nobody" "XDG_RUNTIME_DIR=$work/nobody" "HOME=$work/nobody"
             setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    echo "NOTE: running as the superuser without setpriv: the unreadable-file case is left out"
  fi
else
  chmod 000 "$work/secret.mod"
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  while read -r -a command; do
    expect_failure "permission denied" "${as_user[@]}" "$qvtool" "${command[@]}"
  done < <(reads "$work/secret.mod")
fi

# Writing: every write to /dev/full fails; the device itself stays.
expect_failure "no space left on device" "$qvtool" play "$song" /dev/full
[ -c /dev/full ] || fail "/dev/full is no longer a device"

# Writing past a file-size limit: the signal the kernel would send is ignored, so writes fail.
limited() { (trap '' XFSZ; ulimit -f 16; "$@"); }
expect_failure "file too large" limited "$qvtool" play "$song" "$work/full.wav"
[ ! -e "$work/full.wav" ] || fail "play left the incomplete full.wav behind"
expect_failure "file too large" limited "$qvtool" render "$song" "$work/full.wav" 0 0 3 0 15
leftovers=$(find "$work" -maxdepth 1 -name '*full.wav*')
[ -z "$leftovers" ] || fail "render left files behind: $leftovers"

# Without the limit both write the whole file.
"$qvtool" play "$song" "$work/whole.wav" >/dev/null 2>&1 || fail "play failed without a limit"
"$qvtool" render "$song" "$work/whole-render.wav" 0 0 3 0 15 >/dev/null 2>&1 || fail "render failed without a limit"
[ "$(stat -c %s "$work/whole.wav")" -gt 16384 ] || fail "the whole render is too small to test the limit"
echo "PASS"
