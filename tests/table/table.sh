#!/usr/bin/env bash
# One table of end-to-end cases, run on the host and on DOS (in one headless
# DOSBox session): each case's standard output, standard error, status and
# the files left in its directory must be the same on both. The launcher's
# own path in messages is the one thing written as <SELF> on both sides, as
# the two platforms name it differently.
#   table.sh CASES BINDIR DOSDIR DOSTESTDIR [SETUP]
# BINDIR holds the host programs (and gen), DOSDIR the DOS ones, DOSTESTDIR
# the DOS test programs (errto.exe among them). SETUP is the test bed of
# dosboxlib.sh: dosbox (the default, with XMS), raw (DOSBox 0.74 without
# XMS: the extender takes the memory INT 15h reports), xreal or xvcpi, or
# dpmi or dpmixreal (below).
# Exits 77 when its emulator is not installed.
#
# The cases' format is in cases.sh; here, the setup word full puts
# standard output on a FAT floppy with one free cluster on DOS, and on
# /dev/full on the host.
set -u
. "$(dirname "$0")/../dos/dosboxlib.sh"
. "$(dirname "$0")/cases.sh"
cases=$1
bin=$(cd "$2" && pwd)
dos=$(cd "$3" && pwd)
dostest=$(cd "$4" && pwd)
xms=true
setup=${5:-dosbox} hostdir=${6:-} core=auto dpmi=""
if [ "$setup" = raw ]; then xms=false setup=dosbox; fi
# dpmi: DOSBox 0.74 (core=normal) with each case run by the DPMI test host
# HOSTDIR/DPMIHOST.COM; a report of the host's (DPMIHOST.TXT) fails it.
# dpmixreal: the same in DOSBox-X in real mode.
if [ "$setup" = dpmi ]; then dpmi=1 core=normal setup=dosbox; fi
if [ "$setup" = dpmixreal ]; then dpmi=1 setup=xreal; fi
dosbed "$setup"
needdosbox
scratchdir
CR=$'\r'

# ------------------------------------------------------------- the cases
host=$w/host
c=$w/c
mkdir -p "$host" "$c/BIN" "$w/home" "$w/meta"
cp "$dos"/*.EXE "$c/BIN/"
cp "$dostest/errto.exe" "$c/E.EXE"
for f in "$dostest"/*.EXE; do [ -e "$f" ] && cp "$f" "$c/BIN/"; done
if [ -n "$dpmi" ]; then
  [ -f "$hostdir/DPMIHOST.COM" ] || { echo "FAIL: the DPMI test host was not built (no $hostdir/DPMIHOST.COM)"; exit 1; }
  cp "$hostdir/DPMIHOST.COM" "$c/"
fi
bat=$c/RUN.BAT
printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\n' >"$bat"

# A full floppy: a FAT image whose free space a file takes up but for one
# cluster. DOSBox's driver for such an image reports a short write as done
# when not one cluster is free (its own COPY does the same), so the write
# that finds the disk full must be one that fills the last cluster and
# comes back short.
full=$w/full.img
mkfs.fat -C "$full" 360 >/dev/null
free=$(mdir -i "$full" :: 2>/dev/null | sed -n 's/bytes free//p' | tr -dc 0-9)
cluster=$(minfo -i "$full" :: | awk '/^sector size:/ { s = $3 } /^cluster size:/ { c = $3 } END { print s * c }')
head -c "$((${free:-0} - cluster))" /dev/zero >"$w/fill"
mcopy -i "$full" "$w/fill" ::FILL.BIN
printf 'Z:\\IMGMOUNT.COM A %s -t floppy > NUL\r\n' "$full" >>"$bat"

# XMEM notes memory at the start and the end of the session (START.TXT,
# END.TXT) and before and after each case (NAME.0, NAME.1), and guards the
# memory outside each case's (its verdict in NAME.G): all in C:\_XMEM,
# out of the cases' directories, whose files are compared.
mkdir -p "$c/_XMEM"
cp "$dostest/xmem.exe" "$c/_XMEM/XMEM.EXE"
xmem='C:\_XMEM\XMEM.EXE'
printf '%s C:\\_XMEM\\START.TXT\r\n' "$xmem" >>"$bat"

names=()
while IFS= read -r line; do
  readcase "$line" || continue
  names+=("$name")
  h=$host/$name d=$c/$name
  mkdir -p "$h" "$d"
  casefiles "$h" "$d"
  # Under the test host the program's path and a blank come before the
  # case's arguments in the host's own command tail: a case that would
  # pass 126 characters there is not run.
  if [ -n "$dpmi" ]; then
    if [ "$self" != "$prog" ]; then p="C:\\$name\\$self"; else p="C:\\BIN\\$prog.EXE"; fi
    if [ $((${#p} + 2 + ${#args})) -gt 126 ]; then
      unset 'names[-1]'
      rm -rf "$h" "$d"
      continue
    fi
  fi
  printf 'CD \\%s\r\nSET STDIN=IN.TXT\r\n' "$name" >>"$bat"
  # The host: the program from BINDIR, or a copy with the stand-in beside it.
  hp=$bin/$prog
  if [ "$self" != "$prog" ]; then
    cp "$bin/$prog" "$h/$self"
    cp "$bin/dos4gw.exe" "$h/"
    hp=$h/$self
  fi
  printf '%s' "$hp" | tr / '\\' >"$w/meta/$name.self"
  dossplit "$args"
  hostrun "$h" "$hp"
  rm -f "$h/dos4gw.exe"
  echo "$self" >"$w/meta/$name.prog"
  # DOS: through E.EXE, which puts standard error in ERR.TXT and the status
  # in RC.TXT, and takes the program and the other files from variables.
  if [ "$self" != "$prog" ]; then
    cp "$c/BIN/${prog^^}.EXE" "$d/$self"
    printf 'SET RUN=C:\\%s\\%s\r\n' "$name" "$self" >>"$bat"
    printf 'C:\\%s\\%s' "$name" "$self" >"$w/meta/$name.dosself"
  else
    printf 'SET RUN=C:\\BIN\\%s.EXE\r\n' "${prog^^}" >>"$bat"
    printf 'C:\\BIN\\%s.EXE' "${prog^^}" >"$w/meta/$name.dosself"
  fi
  for e in "${env[@]}"; do printf 'SET %s\r\n' "$e" >>"$bat"; done
  printf '%s plant C:\\_XMEM\\G.DAT C:\\_XMEM\\%s.0\r\n' "$xmem" "$name" >>"$bat"
  if [ "$out" = full ]; then
    printf 'SET STDOUT=A:\\OUT.TXT\r\n' >>"$bat"
  elif [ -n "$append" ]; then
    printf 'SET STDAPP=%s\r\n' "$append" >>"$bat"
  else
    printf 'SET STDOUT=%s\r\n' "$out" >>"$bat"
  fi
  if [ -n "$dpmi" ]; then
    # The host runs the program: RUN names the host, the tail the program.
    printf 'SET HRUN=%%RUN%%\r\nSET RUN=C:\\DPMIHOST.COM\r\nC:\\E.EXE %%HRUN%% %s\r\nSET HRUN=\r\n' "${args//%/%%}" >>"$bat"
    # Its count of clients kept aside; a report (DPMIHOST.TXT) stays, a
    # file left that the host's run does not leave.
    printf 'COPY DPMIHOST.CNT C:\\_XMEM\\%s.CNT > NUL\r\nDEL DPMIHOST.CNT\r\n' "$name" >>"$bat"
  else
    printf 'C:\\E.EXE %s\r\n' "${args//%/%%}" >>"$bat"
  fi
  printf 'SET STDOUT=\r\nSET STDAPP=\r\n' >>"$bat"
  printf '%s check C:\\_XMEM\\G.DAT C:\\_XMEM\\%s.G\r\n%s C:\\_XMEM\\%s.1\r\n' "$xmem" "$name" "$xmem" "$name" >>"$bat"
  for e in "${env[@]}"; do printf 'SET %s=\r\n' "${e%%=*}" >>"$bat"; done
done <"$cases"
printf 'SET STDIN=\r\nSET RUN=\r\n%s C:\\_XMEM\\END.TXT\r\nEXIT\r\n' "$xmem" >>"$bat"

dosconf "$w/dosbox.conf" "$xms" max 16 "$core"

start=$(date +%s%N)
dosrun "$w/dosbox.conf" "$c" "$w/home" "${QTAP_DOSBOX_TIMEOUT:-120}" "$w/dosbox.log"
st=$?
echo "DOSBox session of ${#names[@]} cases: $((($(date +%s%N) - start) / 1000000)) ms"

# ----------------------------------------------------------- comparison
if [ $st -ne 0 ]; then
  bad "dosbox ended with status $st (124 or 137: timed out)"
  cat "$w/dosbox.log"
fi

# Under the test host: it ended each case, and each extended program of
# the case entered protected mode through it, once: one a case, or as many
# as the table's CASES.clients names ("NAME COUNT" lines).
declare -A clients=()
if [ -n "$dpmi" ] && [ -f "${cases%.cases}.clients" ]; then
  while read -r k v; do [ -z "$k" ] || [ "${k:0:1}" = '#' ] || clients[$k]=$v; done <"${cases%.cases}.clients"
fi
for name in "${names[@]}"; do
  if [ -n "$dpmi" ]; then
    want=${clients[$name]:-1}
    n=$(find "$c/_XMEM" -maxdepth 1 -iname "$name.CNT" -print -quit)
    [ -n "$n" ] && [ "$(tr -dc 0-9 <"$n")" = "$want" ] || bad "$name: DPMIHOST.CNT ${n:+is $(cat "$n"), }not $want"
  fi
  compare "$name" "$c/$name" "$w/meta/$name.dosself" DOS
done

# Memory: after each case as before it, every guard kept, and at the end
# of the session as at its start.
g=$c/_XMEM
case $(cat "$g/START.TXT" 2>/dev/null) in xms=none*) kinds=conv,raw ;; *) kinds=conv,xms ;; esac
for name in "${names[@]}"; do
  guarded "$name (${what[$name]})" "$(fetch "$g" "$name.0")" "$(fetch "$g" "$name.G")" "$(fetch "$g" "$name.1")" $kinds
done
m0=$(cat "$g/START.TXT" 2>/dev/null) m1=$(cat "$g/END.TXT" 2>/dev/null)
[ -n "$m0" ] && [ "$m0" = "$m1" ] || bad "memory at the end of the session: ${m1:-not noted}, at its start: ${m0:-not noted}"

if [ $fails -ne 0 ]; then
  echo "$fails differences"
  exit 1
fi
echo "all ${#names[@]} cases give the same on the host and on DOS"
