#!/usr/bin/env bash
# Fetches the tracker modules of four Debian game packages for the playback comparison (see
# fetch-package-files.sh): pingus-data (IT), tecnoballz-data (MOD, one XM named .mod), and for XM
# music heroes-sound-tracks (13 XMs, 0.9 MB) and njam-data (two XMs and an S3M, 1.3 MB).
exec bash "$(dirname "$0")/../../model/reference/fetch-package-files.sh" "${1:?usage: fetch-voice-modules.sh DIR}" \
  pingus-data tecnoballz-data heroes-sound-tracks njam-data -- '*.it' '*.s3m' '*.mod' '*.xm'
