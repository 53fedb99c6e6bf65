#!/usr/bin/env bash
# Fetches the tracker modules of three Debian packages for the import comparison (see
# fetch-package-files.sh).
exec bash "$(dirname "$0")/fetch-package-files.sh" "${1:?usage: fetch-reference-modules.sh DIR}" \
  pingus-data tecnoballz-data solarwolf -- '*.it' '*.xm' '*.s3m' '*.mod'
