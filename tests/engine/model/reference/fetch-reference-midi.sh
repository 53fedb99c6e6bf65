#!/usr/bin/env bash
# Fetches the MIDI files of two Debian packages for the MIDI import comparison (see
# fetch-package-files.sh).
exec bash "$(dirname "$0")/fetch-package-files.sh" "${1:?usage: fetch-reference-midi.sh DIR}" \
  openttd-openmsx mma -- '*.mid' '*.midi' '*.smf'
