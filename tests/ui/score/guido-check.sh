#!/usr/bin/env bash
# guido-check.sh GUIDODIR WRITER TEXTDIR GOLDENDIR: writes the random score texts with WRITER into
# TEXTDIR and checks them and the golden texts in the fetched notation engine.
set -euo pipefail
guido=$1 writer=$2 texts=$3 golden=$4
if [ -f "$guido/unreachable" ]; then
  echo "SKIP: the npm registry is unreachable; the notation engine check did not run ($(cat "$guido/unreachable"))"
  exit 0
fi
rm -rf "$texts"
mkdir -p "$texts"
"$writer" "$texts" 500
node "$(dirname "$0")/guido-check.js" "$guido/package" "$texts" "$golden" 2>"$texts/engine-messages.log"
