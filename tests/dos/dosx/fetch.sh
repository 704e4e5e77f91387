#!/usr/bin/env bash
# Fetches the npm package "emulators" 8.4.2 (a DOSBox-X built as wasm, with
# a node entry point) with the ordinary npm client, checks the tarball
# against the digest the registry gives for it, and unpacks it into DEST
# (by default the cache that the build looks in). Prints the package's dist
# folder, the QTAP_EMULATORS_DIST of the build. Does nothing but print it
# when it is there already.
#   fetch.sh [DEST]
set -euo pipefail
dest=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/qtap/emulators-8.4.2}
sum=a07e9cf3d99c045dd350006edf57154f461230799330c4d05a000d350ffe8cd709d231d5ebc425e71d6067e0ac6fb0544be882918d6909561ba74f500daf9f30
dist=$dest/package/dist
if [ -f "$dist/wdosbox-x.wasm" ] && [ -f "$dist/emulators.js" ]; then
  echo "$dist"
  exit 0
fi
command -v npm >/dev/null || { echo "fetch.sh: npm is not installed" >&2; exit 1; }
mkdir -p "$dest"
tmp=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent emulators@8.4.2 >/dev/null)
echo "$sum  $tmp/emulators-8.4.2.tgz" | sha512sum -c --quiet - >&2 ||
  { echo "fetch.sh: emulators-8.4.2.tgz is not the package the registry published" >&2; exit 1; }
tar xzf "$tmp/emulators-8.4.2.tgz" -C "$tmp"
rm -rf "$dest/package"
mv "$tmp/package" "$dest/package"
echo "$dist"
