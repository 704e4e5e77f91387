#!/usr/bin/env bash
# Lints and renders each man page: mandoc's lint must say nothing at the
# warning level, groff must give no warnings, and man (or, without man-db,
# a formatter) must render the page. Skips (77) only when neither mandoc nor
# groff is installed; with one of them, the other's check is left out.
# Usage: man.sh PAGE...
set -u
have() { command -v "$1" > /dev/null; }
if ! have mandoc && ! have groff; then
  echo "skip: neither mandoc nor groff is installed"
  exit 77
fi
have mandoc || echo "note: mandoc is not installed; its lint is left out"
have groff || echo "note: groff is not installed; its check is left out"

out=$(mktemp /tmp/qtapman.XXXXXX)
trap 'rm -f "$out"' EXIT
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
  sed 's/^/  /' "$out" | head -20
}

export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
for page in "$@"; do
  name=$(basename "$page")
  if [ ! -f "$page" ]; then
    : > "$out"
    fail "$name: no such page: $page"
    continue
  fi
  if have mandoc && { ! mandoc -T lint -W warning "$page" > "$out" 2>&1 || [ -s "$out" ]; }; then
    fail "$name: mandoc -T lint -W warning"
  fi
  if have groff && { ! groff -mandoc -ww -z "$page" > "$out" 2>&1 || [ -s "$out" ]; }; then
    fail "$name: groff -mandoc -ww -z"
  fi
  # Rendered: not empty, and with its NAME heading once bold is undone.
  if have man; then
    how="man -l"
    man -l "$page" > "$out" 2> /dev/null
  elif have mandoc; then
    how="mandoc -T ascii"
    mandoc -T ascii "$page" > "$out" 2> /dev/null
  else
    how="groff -mandoc -T ascii"
    groff -mandoc -T ascii "$page" > "$out" 2> /dev/null
  fi
  if [ $? -ne 0 ] || ! sed 's/.\x08//g' "$out" | grep -qx NAME; then
    fail "$name: $how renders no page"
  fi
done
echo "$# pages, $failed failures"
[ "$failed" -eq 0 ]
