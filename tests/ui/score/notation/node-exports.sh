#!/usr/bin/env bash
# node-exports.sh PACKAGEDIR WRITER OUTDIR TEXTDIR...: writes 5 seeded random patterns in the three
# layouts with WRITER into OUTDIR/texts, copies the .gmn files of the TEXTDIRs beside them, and has
# the package's JS API under Node.js write each one's reference exports into OUTDIR/node.
set -euo pipefail
package=$1 writer=$2 out=$3
shift 3
rm -rf "$out"
mkdir -p "$out/texts" "$out/node"
"$writer" "$out/texts" 5
for d in "$@"; do cp "$d"/*.gmn "$out/texts/"; done
node "$(dirname "$0")/../guido-export.js" "$package" "$out/node" "$out/texts"/*.gmn 2>"$out/node-messages.log"
