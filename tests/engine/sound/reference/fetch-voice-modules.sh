#!/usr/bin/env bash
# Fetches the tracker modules of two Debian packages for the playback comparison (see
# fetch-package-files.sh).
exec bash "$(dirname "$0")/../../model/reference/fetch-package-files.sh" "${1:?usage: fetch-voice-modules.sh DIR}" \
  pingus-data tecnoballz-data -- '*.it' '*.s3m' '*.mod'
