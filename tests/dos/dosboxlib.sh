# Helpers of the scripts that run DOS sessions headless: the test bed and
# its presence, a working directory, the configuration, one session and the
# checks after it. Sourced. The emulators, and every DOS program in them,
# write the host's files under a soft limit of 1 GiB on a file's size (in
# blocks of 512 bytes): a copy that never ends fails there in place of
# filling the disk.
ulimit -S -f $((1 << 21))
#
# The test beds ("set-ups"): dosbox is DOSBox 0.74; xreal and xvcpi are
# DOSBox-X, the wasm build of the npm package emulators 8.4.2 run under node
# by dosx/session.js, xreal in real mode with EMS, xvcpi in virtual 8086
# mode under its memory manager, which offers VCPI. dosbed chooses one
# (default dosbox). QTAP_EMULATORS_DIST is the package's dist folder (by
# default where dosx/fetch.sh puts it), QTAP_DOSX_CYCLES the fixed speed
# that DOSBox-X runs at in place of cycles=max (default fixed 50000).
dosxdir=$(cd "$(dirname "${BASH_SOURCE[0]}")/dosx" && pwd)
: "${QTAP_EMULATORS_DIST:=${XDG_CACHE_HOME:-${HOME:-}/.cache}/qtap/emulators-8.4.2/package/dist}"
bed=dosbox

# dosbed NAME: the test bed of the sessions that follow; ends the script
# (status 2) for a name that is none.
dosbed() {
  case $1 in
    dosbox | xreal | xvcpi) bed=$1 ;;
    *)
      echo "FAIL: the test bed is dosbox, xreal or xvcpi, not '$1'"
      exit 2
      ;;
  esac
}

# needdosbox [STATUS]: ends the script with STATUS (77, what CTest takes as
# skipped) when the bed's emulator is not installed: dosbox, or node 20 or
# later and the package.
needdosbox() {
  local why=""
  if [ "$bed" = dosbox ]; then
    command -v dosbox >/dev/null || why="dosbox is not installed"
  elif ! command -v node >/dev/null; then
    why="node is not installed"
  elif [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    why="node $(node --version) is older than 20"
  elif [ ! -f "$QTAP_EMULATORS_DIST/wdosbox-x.wasm" ]; then
    why="DOSBox-X (npm package emulators 8.4.2) is not in $QTAP_EMULATORS_DIST (bash tests/dos/dosx/fetch.sh fetches it)"
  fi
  [ -z "$why" ] && return
  if [ "${1:-77}" = 77 ]; then echo "$why: skipped"; else echo "$why" >&2; fi
  exit "${1:-77}"
}

# scratchdir: a new directory in $w, removed at the end unless QTAP_KEEP is
# set (then its name is shown).
scratchdir() {
  w=$(mktemp -d)
  if [ -n "${QTAP_KEEP:-}" ]; then echo "keeping $w"; else trap 'rm -rf "$w"' EXIT; fi
}

# dosconf FILE [XMS] [CYCLES] [MEMSIZE] [CORE]: a configuration with sound,
# MIDI and serial ports off (a quick start), XMS on or off (default true),
# the CPU speed (default max), the memory in MB (default 16) and DOSBox's
# CPU core (default auto; normal under the DPMI test host, whose ring-3
# client's privileged instructions end the dynamic core).
dosconf() {
  cat >"$1" <<CONF
[sdl]
output=surface
[dosbox]
memsize=${4:-16}
[cpu]
cycles=${3:-max}
core=${5:-auto}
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

# dosrun CONF DRIVE HOME SECONDS LOG [BATCH]: one session of the bed with
# DRIVE as C: running C:\BATCH (RUN.BAT), its own HOME (dosbox writes a file
# there), killed after SECONDS; the console's text goes to LOG. Gives the
# emulator's status (124 or 137 when it was killed). In DOSBox-X, SECONDS
# bound each run of the emulator; a session whose emulator itself fails
# runs again (dosx/session.js), which is said here, and gives 125 when the
# emulator failed in every run.
dosrun() {
  mkdir -p "$3"
  if [ "$bed" = dosbox ]; then
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$3" \
      timeout -k 5 "$4" dosbox -conf "$1" -c "mount c \"$2\"" -c "c:" -c "${6:-RUN.BAT}" >"$5" 2>&1
    return
  fi
  local st=0
  node "$dosxdir/session.js" --dist "$QTAP_EMULATORS_DIST" --mode "${bed#x}" --conf "$1" --drive "$2" \
    --batch "${6:-RUN.BAT}" --timeout "$4" --cycles "${QTAP_DOSX_CYCLES:-fixed 50000}" >"$5" 2>&1 || st=$?
  grep -a '^dosx: ' "$5" | sed "s/^dosx:/DOSBox-X ($bed, ${6:-RUN.BAT}):/"
  return $st
}

# xtimed DIR NAME ROUNDS UNITS: the median over ROUNDS rounds of the
# milliseconds per unit that XTIME measured in DIR: round r is the time
# between the files NAMEr.BEG and NAMEr.END, over UNITS units. Ends the
# script (or the command substitution it runs in, with status 1) when a
# round failed (NAMEr.BAD, or no end).
xtimed() {
  local r b e ms=""
  for ((r = 0; r < $3; r++)); do
    b=$(find "$1" -maxdepth 1 -iname "$2$r.BEG" -printf '%T@\n')
    e=$(find "$1" -maxdepth 1 -iname "$2$r.END" -printf '%T@\n')
    [ -n "$b" ] && [ -n "$e" ] || { echo "$2 round $r: a start failed or did not end" >&2; exit 1; }
    ms+=$(awk -v b="$b" -v e="$e" -v n="$4" 'BEGIN { printf "%.4f", (e - b) * 1000 / n }')$'\n'
  done
  printf '%s' "$ms" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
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

# hostcheck DIR NAME WANT: in DIR, the DPMI test host reported nothing (no
# DPMIHOST.TXT), and counted WANT clients in the run whose count was kept
# as NAME.CNT; else says which and exits 1.
hostcheck() {
  local r got
  r=$(find "$1" -maxdepth 1 -iname DPMIHOST.TXT -print -quit)
  [ -z "$r" ] || { echo "the DPMI test host reported: $(tr -d '\r' <"$r")" >&2; exit 1; }
  r=$(find "$1" -maxdepth 1 -iname "$2.CNT" -print -quit)
  got=$([ -n "$r" ] && tr -dc 0-9 <"$r")
  [ "$got" = "$3" ] || { echo "$2: the host counted ${got:-no} clients (no $2.CNT?), not $3" >&2; exit 1; }
}
