#!/usr/bin/env bash
# Fetches the SoundFont banks of three Debian packages for the SoundFont comparisons (see
# fetch-package-files.sh).
exec bash "$(dirname "$0")/../../model/reference/fetch-package-files.sh" "${1:?usage: fetch-soundfonts.sh DIR}" \
  timgm6mb-soundfont csound-soundfont fluid-soundfont-gs -- '*.sf2'
