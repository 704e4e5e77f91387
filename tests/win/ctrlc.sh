#!/usr/bin/env bash
# Ctrl+C under wine: the runner with its option and scratch files made and
# a command still running, and the launcher in the DidAzi.tmp way, each
# interrupted while a program of theirs waits for input. The owned files
# must be gone, nothing more must run, and the status must be the one a
# process that Ctrl+C ends has (STATUS_CONTROL_C_EXIT).
#   ctrlc.sh WINBIN PREFIX
# Ctrl+C comes two ways: as SIGINT to the process group of the wine
# processes, as a terminal sends it (wine makes it a CTRL_C_EVENT in each),
# and as GenerateConsoleCtrlEvent from stdh.exe under a pseudo-terminal
# (wine gives a console only to programs started on a terminal). Wine
# cannot show Ctrl+Break (it delivers only CTRL_C_EVENT) nor the closing
# of a console.
set -u
winbin=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
. "$(dirname "$0")/winlib.sh" qtapctrlc stdh.exe
export WINEPATH
WINEPATH=$(winpath "$winbin")
ctrlc=3221225786  # 0xC000013A

# interrupt HOW MARK PROGRAM TAIL: runs PROGRAM (a file of WINBIN) with the
# command tail TAIL through stdh.exe, standard input a pipe that stays
# empty; once the file MARK exists, and half a second later, Ctrl+C comes
# the way HOW says (sigint or event). Leaves the status in RC.TXT and, for
# sigint, the files seen at that moment in $at.
interrupt() {
  local how=$1 mark=$2 prog=$3 pid i
  rm -f OUT.TXT ERR.TXT RC.TXT
  printf '%s' "$4" >"$top/tail"
  local run=(bash "$here/wine.sh" "$prefix" "$winbin/stdh.exe" -p -o OUT.TXT -e ERR.TXT -s RC.TXT
    -t "$(winpath "$top/tail")")
  if [ "$how" = sigint ]; then
    set -m
    "${run[@]}" -n "$(winpath "$winbin/$prog")" </dev/null >"$top/log" 2>&1 &
    pid=$!
    set +m
    for i in $(seq 1000); do
      [ -e "$mark" ] && break
      sleep 0.01
    done
    sleep 0.5
    at=$(ls)
    kill -INT -- -"$pid"
    wait "$pid"
  else
    # stdh waits for the mark itself: the files made before it were there.
    timeout 60 script -qec "$(printf '%q ' "${run[@]}" -k "c:$mark" "$(winpath "$winbin/$prog")")" /dev/null \
      </dev/null >"$top/log" 2>&1
  fi
}

# clean NAME PATTERN [STATUS]: after Ctrl+C, the status (that of Ctrl+C, or
# STATUS) and no file of PATTERN left.
clean() {
  printf '%s\r\n' "$ctrlc" >want
  [ -n "${3:-}" ] && [ "$(cat RC.TXT 2>/dev/null)" = "$3"$'\r' ] && cp RC.TXT want
  check "$1: the status of Ctrl+C" want RC.TXT
  local f left=""
  for f in $2; do [ -e "$f" ] && left+=" $f"; done
  expect "$1: owned files left" "" "$left"
}

hows=(sigint)
if command -v script >/dev/null; then hows+=(event); else echo "no script(1): GenerateConsoleCtrlEvent not tried"; fi
for how in "${hows[@]}"; do
  # The runner: four option files and a pipe's scratch file made, tp
  # waiting for input; the command after it must not start.
  fresh "runner-$how"
  printf "'echo started > S.TXT; tp - | tp b; tp later > LATER.TXT'" >L.TXT
  interrupt "$how" S.TXT qrun.exe @L.TXT
  if [ "$how" = sigint ]; then
    case $at in *'#0000005.tmp'*) pass ;; *) fail "runner, $how: the owned files were not there: $at" ;; esac
  fi
  clean "runner, $how" '#*.tmp'
  check "runner, $how: no message" /dev/null ERR.TXT
  [ -e LATER.TXT ] && fail "runner, $how: a command ran after Ctrl+C" || pass

  # The launcher in the DidAzi.tmp way: 110 empty arguments, which take it
  # past 126 characters and reach the program as none, so that it copies
  # its standard input, which stays empty.
  fresh "launcher-$how"
  interrupt "$how" DidAzi.tmp qtap.exe "$(printf '"" %.0s' $(seq 110))"
  if [ "$how" = sigint ]; then
    case $at in *DidAzi.tmp*) pass ;; *) fail "launcher, $how: DidAzi.tmp was not there: $at" ;; esac
  fi
  # Wine ends a program that has no handler of its own with the code 0 on
  # SIGINT (Windows gives it the code of Ctrl+C): the program and the
  # stand-in may so end before the launcher's own handler runs, and the
  # launcher then passes the 0 on. The file must be gone either way.
  if [ "$how" = sigint ]; then clean "launcher, $how" DidAzi.tmp 0; else clean "launcher, $how" DidAzi.tmp; fi
done
finish
