#!/usr/bin/env bash
# Lints and renders each man page: mandoc's lint must say nothing at the
# warning level, groff must give no warnings, and man (or, without man-db,
# a formatter) must render the page; with QTAP_OS set, the page's .Os line
# must name it. Skips (77) only when neither mandoc nor groff is installed;
# with one of them, the other's check is left out.
# Usage: [QTAP_OS="qtap VERSION"] man.sh PAGE...
set -u
. "$(dirname "$0")/../e2elib.sh"

have() { command -v "$1" > /dev/null; }
if ! have mandoc && ! have groff; then
  echo "skip: neither mandoc nor groff is installed"
  exit 77
fi
have mandoc || echo "note: mandoc is not installed; its lint is left out"
have groff || echo "note: groff is not installed; its check is left out"

out=$(mktemp -t qtapman.XXXXXX)
trap 'rm -f "$out"' EXIT

# quiet NAME: the command before it must end with status 0 and leave
# nothing in $out.
quiet() {
  if [ $? -eq 0 ] && [ ! -s "$out" ]; then
    pass
  else
    fail "$1"
    sed 's/^/  /' "$out" | head -20
  fi
}

export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
for page in "$@"; do
  name=$(basename "$page")
  if [ ! -f "$page" ]; then
    fail "$name: no such page: $page"
    continue
  fi
  if [ -n "${QTAP_OS:-}" ]; then
    expect "$name: .Os" ".Os $QTAP_OS" "$(grep '^\.Os' "$page")"
  fi
  if have mandoc; then
    mandoc -T lint -W warning "$page" > "$out" 2>&1
    quiet "$name: mandoc -T lint -W warning"
  fi
  if have groff; then
    groff -mandoc -ww -z "$page" > "$out" 2>&1
    quiet "$name: groff -mandoc -ww -z"
  fi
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
  # Rendered: the NAME heading is there once bold (overstrike) is undone.
  if [ $? -eq 0 ] && sed 's/.\x08//g' "$out" | grep -qx NAME; then
    pass
  else
    fail "$name: $how renders no page"
  fi
done
finish
