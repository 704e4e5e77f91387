#!/usr/bin/env bash
# The keyboard under the extender: DOSBox runs in a window of a virtual X
# server (Xvfb), XKEYS computes in protected mode, and xdotool types into
# the window meanwhile; the keys must all reach the BIOS keyboard buffer,
# in order, through the keyboard interrupts the extender passes to real
# mode. Exits 77 (skipped) when dosbox, Xvfb or xdotool is not installed.
#   keyboard.sh DOSDIR TESTDIR
set -u
. "$(dirname "$0")/dosboxlib.sh"
dos=$1 dostest=$2
for p in dosbox Xvfb xdotool; do
  if ! command -v $p >/dev/null; then
    echo "$p is not installed: skipped"
    exit 77
  fi
done
w=$(mktemp -d)
xpid=
trap '[ -z "$xpid" ] || kill $xpid 2>/dev/null; rm -rf "$w"' EXIT
c=$w/c
mkdir -p "$w/home" "$c"
cp "$dos/DOS4GW.EXE" "$dostest/XKEYS.EXE" "$c/"
keys='hello 123'
printf '@ECHO OFF\r\nXKEYS.EXE %d\r\nEXIT\r\n' ${#keys} >"$c/RUN.BAT"
dosconf "$w/dosbox.conf"

# A display of its own: Xvfb names the first free one on descriptor 3. It
# must not reset when its last client leaves: SDL opens the display twice,
# and a reset between the two closes the second at once.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$w/display" 2>"$w/xvfb.log" &
xpid=$!
for ((i = 0; i < 100; i++)); do [ -s "$w/display" ] && break; sleep 0.1; done
if [ ! -s "$w/display" ]; then
  echo "FAIL: Xvfb did not start"
  cat "$w/xvfb.log"
  exit 1
fi
export DISPLAY=:$(cat "$w/display")
# Ready when a client can talk to it.
for ((i = 0; i < 100; i++)); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
SDL_AUDIODRIVER=dummy HOME="$w/home" timeout -k 5 60 dosbox -conf "$w/dosbox.conf" \
  -c "mount c \"$c\"" -c "c:" -c "RUN.BAT" >"$w/dosbox.log" 2>&1 &
dpid=$!
for ((i = 0; i < 300; i++)); do [ -f "$c/READY.TXT" ] && break; sleep 0.1; done
win=$(xdotool search --name DOSBox 2>/dev/null | head -1)
if [ ! -f "$c/READY.TXT" ] || [ -z "$win" ]; then
  echo "FAIL: XKEYS did not start in a DOSBox window on $DISPLAY"
  cat "$w/xvfb.log"
  wait $dpid
  cat "$w/dosbox.log"
  exit 1
fi
xdotool windowfocus --sync "$win" type --delay 50 "$keys"
wait $dpid
st=$?
if [ $st -ne 0 ]; then
  echo "FAIL: dosbox ended with status $st (124 or 137: timed out)"
  exit 1
fi
got=$(cat "$c/KEYS.TXT" 2>/dev/null)
if [ "$got" != "$keys" ]; then
  echo "FAIL: the keyboard buffer held '$got', not '$keys'"
  exit 1
fi
echo "the keys typed while the program computed reached it: '$got'"
