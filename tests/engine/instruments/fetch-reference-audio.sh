#!/usr/bin/env bash
# Test fixture: fetches the audio files of two Debian packages and decodes each one with the
# reference decoders (sox for WAV, flac for FLAC, oggdec for Ogg Vorbis) into raw files that the
# reader test compares with. Writes DIR/manifest.txt, one line per audio file:
#   kind <tab> channels <tab> bits <tab> file <tab> raw reference, or "-" when the decoder refused it
# When the package registry cannot be reached, DIR/status says why and the test skips.
set -uo pipefail
dir=${1:?usage: fetch-reference-audio.sh DIR}
packages=(alsa-utils lmms-common)

[ -f "$dir/manifest.txt" ] && exit 0
for tool in apt-get dpkg sox soxi flac metaflac oggdec ogginfo; do
  command -v "$tool" >/dev/null || { echo "reference audio: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

# Decoding takes most of a minute, and every build folder (the sanitizer builds too) needs the same
# files: they are made once per machine in a cache folder named by the packages' files, the
# decoders' versions and this script, and a build folder links to it. Without package lists the
# files are made in the build folder as before.
build_dir=$dir
cache_root=${QV_REFERENCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvenda/references}
if uris=$(apt-get download --print-uris "${packages[@]}" 2>/dev/null) && [ -n "$uris" ] &&
   mkdir -p "$cache_root" 2>/dev/null; then
  key=$( { printf '%s\n' "$uris" | awk '{print $2, $4}'; dpkg-query -W sox flac vorbis-tools; cat "$0"; } | sha256sum | cut -c1-16)
  dir=$cache_root/reference-audio-$key
  exec 8>"$dir.lock"
  flock 8
fi
# Points the build folder at the cache entry once that is complete.
link_build_dir() {
  [ "$dir" = "$build_dir" ] && return 0
  rm -rf "$build_dir" && ln -s "$dir" "$build_dir"
}
# A skip is the build folder's: the cache keeps only complete entries.
skip_in_build_dir() {
  [ "$dir" = "$build_dir" ] && return 0
  rm -rf "$build_dir" && mkdir -p "$build_dir" && cp "$dir/status" "$build_dir/status" && rm -rf "$dir"
}
if [ -f "$dir/manifest.txt" ]; then
  link_build_dir
  exit
fi
rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/files" "$dir/ref" || exit 1

fetch() { (cd "$dir/debs" && apt-get download -q "${packages[@]}" >/dev/null 2>"$dir/apt.log"); }
if ! fetch; then
  # A machine whose package lists were never read cannot name the packages yet.
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 && fetch
fi
if ! ls "$dir"/debs/*.deb >/dev/null 2>&1; then
  echo "SKIP: the package registry could not be reached to fetch ${packages[*]}: $(tail -n 1 "$dir/apt.log")" >"$dir/status"
  cat "$dir/status"
  skip_in_build_dir
  # CI sets QV_REQUIRE_REFERENCES: a comparison that cannot be made is then a failure.
  [ -n "${QV_REQUIRE_REFERENCES:-}" ] && [ "${QV_REQUIRE_REFERENCES}" != 0 ] && exit 1
  exit 0
fi
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/files" || exit 1; done

manifest=$dir/manifest.txt.part
: >"$manifest"
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  ref=$dir/ref/$n.raw
  case "${file,,}" in
    *.wav)
      kind=wav
      channels=$(soxi -c "$file" 2>/dev/null || echo 0)
      bits=32
      sox "$file" -t s32 "$ref" 2>/dev/null || ref=- ;;
    *.flac)
      kind=flac
      channels=$(metaflac --show-channels "$file" 2>/dev/null || echo 0)
      bits=$(metaflac --show-bps "$file" 2>/dev/null || echo 0)
      flac -d -s -f --force-raw-format --endian=little --sign=signed -o "$ref" "$file" 2>/dev/null || ref=- ;;
    *.ogg)
      kind=ogg
      channels=$(ogginfo "$file" 2>/dev/null | sed -n 's/^Channels: *//p' | head -n 1)
      channels=${channels:-0}
      bits=16
      oggdec -Q -R -b 16 -e 0 -s 1 -o "$ref" "$file" 2>/dev/null || ref=- ;;
  esac
  printf '%s\t%s\t%s\t%s\t%s\n' "$kind" "$channels" "$bits" "$file" "$ref" >>"$manifest"
done < <(find "$dir/files" -type f \( -iname '*.wav' -o -iname '*.flac' -o -iname '*.ogg' \) -print0 | sort -z)
mv "$manifest" "$dir/manifest.txt"
echo "reference audio: $n files decoded"
link_build_dir
