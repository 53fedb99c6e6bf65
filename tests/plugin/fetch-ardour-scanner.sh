#!/usr/bin/env bash
# Fetches Ardour's VST2 plug-in scanner (Debian package "ardour", unpacked, never installed) and
# writes its path to DIR/scanner and its library folder to DIR/libraries. When the package registry
# cannot be reached, DIR/status says why and the scan test skips.
set -uo pipefail
dir=${1:?usage: fetch-ardour-scanner.sh DIR}

# Runs that overlap (parallel tests, a test run by hand) take turns.
mkdir -p "$(dirname "$dir")" || exit 1
exec 9>"$dir.lock"
flock 9
[ -f "$dir/scanner" ] && exit 0
for tool in apt-get dpkg; do
  command -v "$tool" >/dev/null || { echo "ardour scanner: $tool is missing" >&2; exit 1; }
done
rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/files" || exit 1

fetch() { (cd "$dir/debs" && apt-get download -q ardour >/dev/null 2>"$dir/apt.log"); }
if ! fetch; then
  # A machine whose package lists were never read cannot name the package yet.
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 && fetch
fi
if ! ls "$dir"/debs/ardour_*.deb >/dev/null 2>&1; then
  echo "SKIP: the package registry could not be reached to fetch ardour: $(tail -n 1 "$dir/apt.log")" >"$dir/status"
  cat "$dir/status"
  exit 0
fi
dpkg -x "$dir"/debs/ardour_*.deb "$dir/files" || exit 1
scanner=$(find "$dir/files" -type f -name ardour-vst-scanner | head -n 1)
[ -n "$scanner" ] || { echo "ardour scanner: the package holds no ardour-vst-scanner" >&2; exit 1; }
dirname "$scanner" >"$dir/libraries"
echo "$scanner" >"$dir/scanner.part" && mv "$dir/scanner.part" "$dir/scanner"
echo "ardour scanner: $scanner"
