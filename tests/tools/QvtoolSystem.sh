#!/usr/bin/env bash
# qvtool's folder, listing and resource commands against outside references:
#   QvtoolSystem.sh QVTOOL dirs              folders as xdg-user-dir (xdg-user-dirs) names them
#   QvtoolSystem.sh QVTOOL ls                a listing as stat names its entries
#   QvtoolSystem.sh QVTOOL resource LIST BUILD  every listed resource byte for byte (files made
#                                            at build time are read from the build folder BUILD)
set -euo pipefail
qvtool=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$mode" in
dirs)
  command -v xdg-user-dir >/dev/null || fail "xdg-user-dir is missing (package xdg-user-dirs)"
  export HOME=$work/home
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  mkdir -p "$HOME"
  check() {
    local out expected
    out=$("$qvtool" dirs)
    expected="data $HOME/.local/share/Quorvenda
documents $(xdg-user-dir DOCUMENTS)/Quorvenda"
    [ "$out" = "$expected" ] || fail "qvtool dirs printed:
$out
expected:
$expected"
    [ -d "$(xdg-user-dir DOCUMENTS)/Quorvenda" ] || fail "the documents folder was not made"
    [ "$(stat -c %a "$HOME/.local/share/Quorvenda")" = 700 ] || fail "the data folder is not private"
  }
  check  # without a user-dirs.dirs: the home folder
  mkdir -p "$HOME/.config"
  printf '# written by hand\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Docs \xc3\x9c x"\n' \
    > "$HOME/.config/user-dirs.dirs"
  [ "$(xdg-user-dir DOCUMENTS)" = "$HOME/Docs Ü x" ] || fail "the reference did not read the list"
  check
  ;;
ls)
  tree=$work/tree
  mkdir -p "$tree/sub" "$tree/.hidden"
  echo x > "$tree/file"
  touch -d '2024-12-31 23:59Z' "$tree/file"
  ln -s sub "$tree/link"
  ln -s nowhere "$tree/dangling"
  listing=$("$qvtool" ls "$tree")
  printf '%s\n' "$listing"
  # Every entry, the dangling link too, in name order.
  names=$(printf '%s\n' "$listing" | cut -d' ' -f4-)
  expected_names=$(cd "$tree" && ls -a1 | LC_ALL=C sort)
  [ "$names" = "$expected_names" ] || fail "names differ: $names vs $expected_names"
  while IFS= read -r line; do
    flag=${line%% *}
    rest=${line#* }
    stamp=${rest:0:14}
    name=${rest:15}
    if ref=$(cd "$tree" && TZ=UTC stat -L -c '%n|%F|%y' -- "$name" 2>/dev/null); then
      IFS='|' read -r ref_name ref_kind ref_time <<<"$ref"
      [ "$ref_name" = "$name" ] || fail "stat named $ref_name for $name"
      expected_flag=0
      [ "$ref_kind" = directory ] && [ "$name" != .hidden ] && [ "$name" != . ] && expected_flag=1
      [ "$flag" = "$expected_flag" ] || fail "$name: folder flag $flag, stat says $ref_kind"
      expected_stamp=${ref_time:2:14}
      [ "$stamp" = "$expected_stamp" ] || fail "$name: time $stamp, stat says $ref_time"
    else
      [ "$name" = dangling ] || fail "stat cannot read $name"
      [ "$line" = "0 00-00-00 00:00 dangling" ] || fail "the dangling link reads: $line"
    fi
  done <<<"$listing"
  printf '%s\n' "$listing" | grep -qx '0 24-12-31 23:59 file' || fail "the stamped file is not month 12 of year 24"
  ;;
resource)
  list=$3
  build=${4:-}  # "@FILE" and "generated/..." entries are below the build folder
  folder=$(dirname "$list")
  count=0
  while read -r type name file; do
    case "$type" in ''|'#'*) continue ;; esac
    case "$file" in
      @*) path="$build/${file#@}" ;;
      generated/*) path="$build/resources/$file" ;;
      *) path="$folder/$file" ;;
    esac
    "$qvtool" resource "$type" "$name" > "$work/out"
    cmp "$work/out" "$path" || fail "resource $type $name differs from $file"
    "$qvtool" resource "$(echo "$type" | tr 'A-Z' 'a-z')" "#$name" | cmp - "$path" \
      || fail "resource $type #$name is not found without regard to case"
    count=$((count + 1))
  done < "$list"
  [ "$count" -gt 0 ] || fail "no resources listed"
  if "$qvtool" resource NOSUCH thing > "$work/out" 2> "$work/err"; then fail "a missing resource succeeded"; fi
  grep -q '^ERROR: ' "$work/err" || fail "no ERROR line for a missing resource"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
