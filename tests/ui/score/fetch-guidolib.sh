#!/usr/bin/env bash
# Fetches the pinned notation engine (npm @grame/guidolib 1.7.82) into DIR once, checking the
# package's SHA-512 integrity. It is a reference checker for the score texts only: nothing of it
# is linked into the product. When the registry cannot be reached, DIR/unreachable says so and
# the check is skipped.
set -euo pipefail
dir=$1
version=1.7.82
integrity='sha512-Lh8WqDBVFo4BFcb9pdgJibTgDH+TxP9KwEjibkofxeqp0tJdXwNFdh05W5VqDSBQa23W0Ce8u5zPXGWh7yHB3w=='
tarball=grame-guidolib-$version.tgz
mkdir -p "$dir"
rm -f "$dir/unreachable"
if [ -f "$dir/package/libGUIDOEngine.wasm" ] && [ -f "$dir/verified" ]; then exit 0; fi
if [ ! -f "$dir/$tarball" ]; then
  if ! (cd "$dir" && timeout 300 npm pack "@grame/guidolib@$version" --loglevel error --fetch-retries 1 >/dev/null 2>"$dir/npm.log"); then
    if grep -qiE 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ECONNRESET|network' "$dir/npm.log"; then
      echo "registry unreachable: $(head -n 3 "$dir/npm.log" | tr "\n" " ")" > "$dir/unreachable"
      exit 0
    fi
    cat "$dir/npm.log" >&2
    exit 1
  fi
fi
actual="sha512-$(node -e 'const c=require("crypto");process.stdout.write(c.createHash("sha512").update(require("fs").readFileSync(process.argv[1])).digest("base64"))' "$dir/$tarball")"
if [ "$actual" != "$integrity" ]; then
  echo "integrity mismatch for $tarball: $actual" >&2
  rm -f "$dir/$tarball"
  exit 1
fi
rm -rf "$dir/package"
tar -xzf "$dir/$tarball" -C "$dir"
touch "$dir/verified"
