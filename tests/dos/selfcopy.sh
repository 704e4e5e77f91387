#!/usr/bin/env bash
# QTAP.EXE reading its own output by a name that its check cannot see
# through: drive D: is a second mount of drive C:'s directory, so D:\X.TXT
# and C:\X.TXT are one file on two drives, as a network drive and a local
# path can make them on DOS. The copy must end all the same, at the size
# the input had when it was opened.
#   selfcopy.sh DOSDIR DOSTESTDIR
# DOSDIR holds QTAP.EXE and DOS4GW.EXE, DOSTESTDIR errto.exe.
set -u
. "$(dirname "$0")/dosboxlib.sh"
dos=$(cd "$1" && pwd)
dostest=$(cd "$2" && pwd)
needdosbox
scratchdir
CR=$'\r'

c=$w/c
mkdir -p "$c" "$w/home"
cp "$dos/QTAP.EXE" "$dos/DOS4GW.EXE" "$c/"
cp "$dostest/errto.exe" "$c/E.EXE"
# rep N C: N bytes C.
rep() { head -c "$1" /dev/zero | tr '\0' "$2"; }
# Appended to itself: 40,000 bytes at the open, more than the output buffer
# (32 KiB), so that the copy's own writes reach the file while it reads.
rep 40000 o >"$c/APP.TXT"
# After 70,000 bytes of output, most of it written, some still in the
# buffer: the case that ran without end.
rep 70000 x >"$c/BIG.TXT"
{
  printf '@ECHO OFF\r\nZ:\\MOUNT.COM D %s > NUL\r\nSET RUN=C:\\QTAP.EXE\r\n' "$c"
  printf 'SET STDAPP=APP.TXT\r\nE.EXE D:\\APP.TXT\r\nREN RC.TXT RC1.TXT\r\nREN ERR.TXT ERR1.TXT\r\nSET STDAPP=\r\n'
  printf 'SET STDOUT=OUT.TXT\r\nE.EXE BIG.TXT D:\\OUT.TXT\r\nREN RC.TXT RC2.TXT\r\nREN ERR.TXT ERR2.TXT\r\n'
  printf 'EXIT\r\n'
} >"$c/RUN.BAT"
dosconf "$w/dosbox.conf"
dosrun "$w/dosbox.conf" "$c" "$w/home" 30 "$w/dosbox.log" ||
  bad "dosbox ended with status $? (124 or 137: timed out, the copy did not end)"

# is FILE BYTES: the file holds exactly BYTES.
is() {
  local f
  f=$(find "$c" -maxdepth 1 -iname "$1" -print -quit)
  if [ -z "$f" ]; then
    bad "no $1"
  elif ! cmp -s "$f" <(printf '%s' "$2"); then
    bad "$1 differs: $(head -c 200 "$f" | od -An -c | head -3)"
  fi
}
# The check sees two drives, so nothing is refused: the copy reads what the
# file held when it was opened, exactly, and stops there.
is APP.TXT "$(rep 80000 o)"
is RC1.TXT "0$CR"$'\n'
is ERR1.TXT ""
# Here the size at the open is what DOS had written of the output by then:
# at most all 70,000 bytes, and the copy adds no more than that.
out=$(find "$c" -maxdepth 1 -iname OUT.TXT -print -quit)
n=$(stat -c %s "$out" 2>/dev/null || echo 0)
if [ "$n" -lt 70000 ] || [ "$n" -gt 140000 ] || [ -n "$(tr -d x <"$out" | head -c 1)" ]; then
  bad "OUT.TXT: $n bytes, not 70,000 to 140,000 bytes x"
fi
is RC2.TXT "0$CR"$'\n'
is ERR2.TXT ""

if [ $fails -ne 0 ]; then
  echo "$fails failed checks"
  exit 1
fi
echo "a copy into itself that the check cannot see ends at the size at the open"
