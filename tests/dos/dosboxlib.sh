# Helpers of the scripts that run DOSBox headless: its presence, a working
# directory, its configuration, one session and the checks after it.
# Sourced.

# needdosbox [STATUS]: ends the script with STATUS (77, what CTest takes as
# skipped) when dosbox is not installed.
needdosbox() {
  command -v dosbox >/dev/null && return
  if [ "${1:-77}" = 77 ]; then echo "dosbox is not installed: skipped"; else echo "dosbox is not installed" >&2; fi
  exit "${1:-77}"
}

# scratchdir: a new directory in $w, removed at the end unless QTAP_KEEP is
# set (then its name is shown).
scratchdir() {
  w=$(mktemp -d)
  if [ -n "${QTAP_KEEP:-}" ]; then echo "keeping $w"; else trap 'rm -rf "$w"' EXIT; fi
}

# dosconf FILE [XMS] [CYCLES] [MEMSIZE]: a configuration with sound, MIDI and
# serial ports off (a quick start), XMS on or off (default true), the CPU
# speed (default max) and the memory in MB (default 16).
dosconf() {
  cat >"$1" <<CONF
[sdl]
output=surface
[dosbox]
memsize=${4:-16}
[cpu]
cycles=${3:-max}
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=${2:-true}
ems=false
umb=false
CONF
}

# dosrun CONF DRIVE HOME SECONDS LOG [BATCH]: one session with DRIVE as C:
# running C:\BATCH (RUN.BAT), its own HOME (dosbox writes a file there),
# killed after SECONDS; the console's text goes to LOG. Gives dosbox's
# status (124 or 137 when it was killed).
dosrun() {
  mkdir -p "$3"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$3" \
    timeout -k 5 "$4" dosbox -conf "$1" -c "mount c \"$2\"" -c "c:" -c "${6:-RUN.BAT}" >"$5" 2>&1
}

# xtimed DIR NAME ROUNDS UNITS: the median over ROUNDS rounds of the
# milliseconds per unit that XTIME measured in DIR: round r is the time
# between the files NAMEr.BEG and NAMEr.END, over UNITS units. Ends the
# script when a round failed (NAMEr.BAD, or no end).
xtimed() {
  local r b e
  for ((r = 0; r < $3; r++)); do
    b=$(find "$1" -maxdepth 1 -iname "$2$r.BEG" -printf '%T@\n')
    e=$(find "$1" -maxdepth 1 -iname "$2$r.END" -printf '%T@\n')
    [ -n "$b" ] && [ -n "$e" ] || { echo "$2 round $r: a start failed or did not end" >&2; exit 1; }
    awk -v b="$b" -v e="$e" -v n="$4" 'BEGIN { printf "%.4f\n", (e - b) * 1000 / n }'
  done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# The checks after a session. bad counts a failed check and says which;
# casefile NAME FILE is the file of that name, whatever the case of its
# letters, in the case directory C:\NAME (the script's drive directory is
# $c); hasbytes NAME FILE BYTES checks that it holds exactly BYTES.
fails=0
bad() {
  echo "FAIL $*"
  fails=$((fails + 1))
}
casefile() { find "$c/$1" -maxdepth 1 -iname "$2" -print -quit; }
hasbytes() {
  local f
  f=$(casefile "$1" "$2")
  if [ -z "$f" ] || [ ! -f "$f" ]; then
    bad "$1: no $2"
  elif ! cmp -s "$f" <(printf '%s' "$3"); then
    bad "$1: $2 differs (expected -, got +):"
    diff <(printf '%s' "$3" | cat -A) <(cat -A "$f") | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
  fi
}

# Guards around a case: XMEM plant (or tight) before it notes memory and
# plants its guards, XMEM check after it checks and frees them and writes
# its verdict, and a plain XMEM then notes memory again.
# guarded NAME BEFORE VERDICT AFTER KINDS: the two records of memory are
# the same, and the verdict says that every guard was kept, the kinds
# KINDS ("conv,xms") having been planted.
guarded() {
  local m0 m1 v
  m0=$(cat "$2" 2>/dev/null) m1=$(cat "$4" 2>/dev/null) v=$(cat "$3" 2>/dev/null)
  if [ -z "$m0" ] || [ -z "$m1" ]; then
    bad "$1: memory not noted before and after"
  elif [ "$m0" != "$m1" ]; then
    bad "$1: the memory after it differs: $m1 against $m0 before"
  fi
  v=${v%$'\r'}
  [ "$v" = "guard=kept:$5" ] || bad "$1: the guards: ${v:-not checked} (not guard=kept:$5)"
}
