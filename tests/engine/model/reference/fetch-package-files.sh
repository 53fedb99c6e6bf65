#!/usr/bin/env bash
# Fetches Debian packages and lists the files in them whose names match the patterns (any case) in
# DIR/manifest.txt, one path a line. When the package registry cannot be reached, DIR/status says
# why and the tests that use the files skip.
#   fetch-package-files.sh DIR PACKAGE... -- PATTERN...
set -uo pipefail
dir=${1:?usage: fetch-package-files.sh DIR PACKAGE... -- PATTERN...}
shift
packages=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do packages+=("$1"); shift; done
shift
names=()
for pattern in "$@"; do names+=(${names:+-o} -iname "$pattern"); done

# Runs that overlap (parallel tests, a test run by hand) take turns.
mkdir -p "$(dirname "$dir")" || exit 1
exec 9>"$dir.lock"
flock 9
[ -f "$dir/manifest.txt" ] && exit 0
for tool in apt-get dpkg; do
  command -v "$tool" >/dev/null || { echo "reference files: $tool is missing" >&2; exit 1; }
done
rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/files" || exit 1

fetch() { (cd "$dir/debs" && apt-get download -q "${packages[@]}" >/dev/null 2>"$dir/apt.log"); }
if ! fetch; then
  # A machine whose package lists were never read cannot name the packages yet.
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 && fetch
fi
if [ "$(ls "$dir"/debs/*.deb 2>/dev/null | wc -l)" -ne ${#packages[@]} ]; then
  echo "SKIP: the package registry could not be reached to fetch ${packages[*]}: $(tail -n 1 "$dir/apt.log")" >"$dir/status"
  cat "$dir/status"
  # CI sets QV_REQUIRE_REFERENCES: a comparison that cannot be made is then a failure.
  [ -n "${QV_REQUIRE_REFERENCES:-}" ] && [ "${QV_REQUIRE_REFERENCES}" != 0 ] && exit 1
  exit 0
fi
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/files" || exit 1; done
find "$dir/files" -type f \( "${names[@]}" \) | sort >"$dir/manifest.txt.part"
mv "$dir/manifest.txt.part" "$dir/manifest.txt"
echo "reference files: $(wc -l <"$dir/manifest.txt") files of ${packages[*]}"
