#!/usr/bin/env bash
# One table of end-to-end cases (the format of ../table/cases.sh, the same
# files as the DOS tables), run with the host programs and with the Windows
# programs under wine: each case's standard output, standard error, status
# and the files left in its directory must be the same on both. The
# program's own path in messages is written as <SELF> on both sides.
#   table.sh CASES BINDIR WINBIN PREFIX
# BINDIR holds the host programs (and gen), WINBIN the Windows ones with the
# tests' own (tp.exe, stdh.exe), PREFIX is the wine prefix.
#
# Each Windows case runs through stdh.exe, which opens the case's files as
# Win32 handles, as a Windows shell does: wine would hand a program started
# from here the Unix descriptors of this script instead. The setup word
# full makes OUT.TXT a symbolic link to /dev/full, which wine opens as a
# file on that device: a disk that is full from the first write.
set -u
cases=$1
bin=$(cd "$2" && pwd)
winbin=$(cd "$3" && pwd)
prefix=$(cd "$4" && pwd)
. "$(dirname "$0")/winlib.sh" qtapwintab stdh.exe
. "$here/../table/cases.sh"

w=$top
if [ -n "${QTAP_KEEP:-}" ]; then
  echo "keeping $w"
  trap - EXIT
fi
fails=0
bad() {
  echo "FAIL $*"
  fails=$((fails + 1))
}

export WINEPATH
WINEPATH=$(winpath "$winbin")

host=$w/host win=$w/win
mkdir -p "$host" "$win" "$w/meta"
names=()
start=$(date +%s%N)
while IFS= read -r line; do
  readcase "$line" || continue
  names+=("$name")
  h=$host/$name d=$win/$name
  mkdir -p "$h" "$d"
  casefiles "$h" "$d"
  # The host: the program from BINDIR, or a copy with the stand-in beside it.
  hp=$bin/$prog
  wp=$winbin/$prog.exe
  if [ "$self" != "$prog" ]; then
    cp "$bin/$prog" "$h/$self"
    cp "$bin/dos4gw.exe" "$h/"
    hp=$h/$self
    cp "$wp" "$d/$self"
    cp "$winbin/dos4gw.exe" "$d/"
    wp=$d/$self
  fi
  printf '%s' "$hp" | tr / '\\' >"$w/meta/$name.self"
  winpath "$wp" >"$w/meta/$name.winself"
  echo "$self" >"$w/meta/$name.prog"
  dossplit "$args"
  hostrun "$h" "$hp"
  rm -f "$h/dos4gw.exe"
  # Windows: the command tail as it is, in a file, for stdh to put after
  # the program's name.
  printf '%s' "$args" >"$w/meta/$name.tail"
  o=(-o "$out")
  if [ "$out" = full ]; then
    ln -s /dev/full "$d/OUT.TXT"
    o=(-o OUT.TXT)
  elif [ -n "$append" ]; then
    o=(-a "$append")
  fi
  (
    cd "$d" || exit 2
    for e in "${env[@]}"; do export "$e"; done
    wine "$winbin/stdh.exe" -i IN.TXT "${o[@]}" -e ERR.TXT -s RC.TXT -t "$(winpath "$w/meta/$name.tail")" \
      "$(winpath "$wp")"
  ) </dev/null >"$w/meta/$name.wine" 2>&1
  rm -f "$d/dos4gw.exe"
  [ "$out" = full ] && rm "$d/OUT.TXT"
done <"$cases"
echo "${#names[@]} cases on both: $((($(date +%s%N) - start) / 1000000)) ms"

# ----------------------------------------------------------- comparison
for name in "${names[@]}"; do
  compare "$name" "$win/$name" "$w/meta/$name.winself" Windows "$w/meta/$name.wine"
done

if [ $fails -ne 0 ]; then
  echo "$fails differences"
  exit 1
fi
echo "all ${#names[@]} cases give the same on the host and on Windows"
