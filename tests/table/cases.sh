# The case tables' format, shared by the scripts that run them on two
# platforms and compare (table.sh: the host and DOS; ../win/table.sh: the
# host and Windows). Sourced; needs $bin, the host programs with gen.
#
# A case is one line of CASES, five fields separated by '|':
#   NAME | PROGRAM | ARGUMENTS | STANDARD INPUT | SETUP
# NAME: the case's directory, 8 letters or digits at most. PROGRAM: qtap,
# qrun, qsay, or a test program, found on PATH on both sides. ARGUMENTS: a
# DOS command tail, split the DOS way on the host; @NAME@ stands for one of
# the long texts below. STANDARD INPUT: pieces joined by '+', each text for
# printf, *SEED:SIZE for gen's bytes, or *rep:N:TEXT for TEXT N times (write
# '+' as \x2b). SETUP, blank-separated words:
#   FILE=TEXT    a file made before the run (TEXT as standard input's; a
#                blank as \x20)
#   full         standard output on a full device; no OUT.TXT is compared
#                then
#   >FILE        standard output created as FILE (by default OUT.TXT), so
#                that ARGUMENTS can name it
#   >>FILE       standard output appended to FILE
#   as=FILE.EXE  the program run as a copy of that name in the directory
#   VAR:=VALUE   an environment variable for the run

# The long texts that ARGUMENTS may name.
words() { # N LEN PREFIX: N words of LEN characters
  local i s=""
  for ((i = 0; i < $1; i++)); do s+=" $(printf "%-$2s" "$3$i" | tr ' ' x)"; done
  printf '%s' "${s# }"
}
declare -A long=(
  [W110]=$(words 10 10 w)         # ten words of 10: the direct way's last sum
  [W111]="$(words 10 10 w)x"      # one more: the response-file way
  [W100]=$(words 10 9 w)          # 99 characters
  [W90]=$(words 1 90 w)           # one word of 90
)

# dossplit TAIL: the arguments as a DOS program's start-up splits them,
# into the array argv.
dossplit() {
  local t=$1 i=0 n=${#1} a c
  argv=()
  while :; do
    while ((i < n)) && [[ ${t:i:1} == [' 	'] ]]; do ((i++)); done
    ((i < n)) || break
    a=""
    if [ "${t:i:1}" = '"' ]; then
      for ((i++; i < n; i++)); do
        c=${t:i:1}
        [ "$c" = '"' ] && break
        if [ "$c" = '\' ] && ((i + 1 < n)) && [[ ${t:i+1:1} == ['"\'] ]]; then
          ((i++))
          c=${t:i:1}
        fi
        a+=$c
      done
      ((i < n)) && ((i++))
    else
      for (( ; i < n; i++)); do
        c=${t:i:1}
        [[ $c == [' 	'] ]] && break
        if [ "$c" = '\' ] && ((i + 1 < n)) && [ "${t:i+1:1}" = '"' ]; then
          ((i++))
          c=${t:i:1}
        fi
        a+=$c
      done
    fi
    argv+=("$a")
  done
}

# content TEXT FILE: writes TEXT, pieces joined by '+': each printf's text,
# or *SEED:SIZE for gen's bytes, or *rep:N:TEXT for TEXT N times.
content() {
  local piece spec n i
  : >"$2"
  IFS=+ read -ra pieces <<<"$1"
  for piece in "${pieces[@]}"; do
    spec=${piece#\*}
    if [[ $piece == \*rep:* ]]; then
      spec=${spec#rep:}
      n=${spec%%:*}
      for ((i = 0; i < n; i++)); do printf "${spec#*:}"; done >>"$2"
    elif [[ $piece == \** ]]; then
      "$bin/gen" "${spec%%:*}" "${spec#*:}" >>"$2"
    else
      printf "$piece" >>"$2"
    fi
  done
}

trim() {
  local s=$1
  s=${s#"${s%%[! ]*}"}
  printf '%s' "${s%"${s##*[! ]}"}"
}

# readcase LINE: the case of a line of CASES in name, prog, args (the long
# texts put in), input and setup; fails for a blank line or a comment, and
# ends the script (status 2) for a bad or repeated name. The names seen are
# the keys of what, each with the case's command.
declare -A what
readcase() {
  IFS='|' read -r name prog args input setup <<<"$1"
  name=$(trim "$name")
  [[ -z $name || $name == \#* ]] && return 1
  prog=$(trim "$prog") args=$(trim "$args") input=$(trim "$input") setup=$(trim "$setup")
  if [[ ! $name =~ ^[A-Z0-9]{1,8}$ ]] || [ -n "${what[$name]:-}" ]; then
    echo "bad or repeated case name: $name"
    exit 2
  fi
  while [[ $args =~ @([A-Z0-9]+)@ ]]; do args=${args//"@${BASH_REMATCH[1]}@"/${long[${BASH_REMATCH[1]}]}}; done
  what[$name]="$prog $args"
}

# casefiles DIR...: the case's standard input as IN.TXT and its FILE=TEXT
# files, made in the first DIR and copied to the others; the other words of
# its setup in out (OUT.TXT, another name, or full), append (a name or
# none), self (the program's name, or its copy's) and env (VAR=VALUE).
casefiles() {
  local s f d
  content "$input" "$1/IN.TXT"
  for d in "${@:2}"; do cp "$1/IN.TXT" "$d/IN.TXT"; done
  out=OUT.TXT append="" self=$prog env=()
  for s in $setup; do
    case $s in
      full) out=full ;;
      '>>'*) append=${s#>>} ;;
      '>'*) out=${s#>} ;;
      as=*) self=${s#as=} ;;
      *:=*) env+=("${s%%:=*}=${s#*:=}") ;;
      *=*)
        f=${s%%=*}
        content "${s#*=}" "$1/$f"
        for d in "${@:2}"; do cp "$1/$f" "$d/$f"; done
        ;;
    esac
  done
}

# left DIR: the files in DIR but the case's own, each with its bytes'
# digest: names in capitals, and a host name that begins with the ".\" of
# the runner's scratch names without it, as DOS and Windows read that name.
left() {
  local f n
  for f in "$1"/* "$1"/.[!.]*; do
    [ -e "$f" ] || continue
    n=${f##*/}
    case $n in IN.TXT | OUT.TXT | ERR.TXT | RC.TXT) continue ;; esac
    n=$(printf '%s' "${n#.\\}" | tr a-z A-Z)
    if [ -d "$f" ]; then
      echo "$n/"
    else
      printf '%s %s\n' "$n" "$(md5sum <"$f" | cut -c1-32)"
    fi
  done | sort
}

# fetch DIR NAME: the file NAME of DIR, whatever the case of its letters.
fetch() { find "$1" -maxdepth 1 -iname "$2" -print -quit; }

# hostrun DIR PROGRAM: runs the case in DIR on the host, with the
# arguments of argv, standard input from IN.TXT, standard output as out and
# append say (full: /dev/full), standard error in ERR.TXT and the status
# in RC.TXT, the variables of env set and BINDIR first on PATH.
hostrun() {
  (
    cd "$1" || exit 2
    for e in "${env[@]}"; do export "$e"; done
    export PATH="$bin:$PATH"
    if [ "$out" = full ]; then exec >/dev/full; elif [ -n "$append" ]; then exec >>"$append"; else exec >"$out"; fi
    "$2" "${argv[@]}" <IN.TXT 2>ERR.TXT
    printf '%d\r\n' $? >RC.TXT
  )
}

# compare NAME DIR SELF SIDE [LOG]: case NAME as the host ran it and as SIDE
# (DOS, Windows) ran it in DIR, its program named by the file SELF there:
# standard output, standard error (each side's own path as <SELF>), status
# and the files left must be the same. The programs' own copies go first,
# as they differ by nature. LOG, when it holds anything, is shown beside a
# difference.
compare() {
  local name=$1 d=$2 h=$host/$1 f hf df self hl dl
  for f in OUT.TXT ERR.TXT RC.TXT; do
    hf=$(fetch "$h" $f) df=$(fetch "$d" $f)
    if [ -z "$hf" ] || [ -z "$df" ]; then
      if [ -n "$hf" ] || [ -n "$df" ]; then
        bad "$name (${what[$name]}): $f only on one side"
        [ -s "${5:-}" ] && sed "s/^/  $4: /" "$5" | head -5
      fi
      continue
    fi
    if [ $f = ERR.TXT ]; then
      sed "s/$(sed 's/[\\/.*[]/\\&/g' "$w/meta/$name.self")/<SELF>/g" "$hf" >"$w/meta/host.err"
      sed "s/$(sed 's/[\\/.*[]/\\&/g' "$3")/<SELF>/g" "$df" >"$w/meta/other.err"
      hf=$w/meta/host.err df=$w/meta/other.err
    fi
    if ! cmp -s "$hf" "$df"; then
      bad "$name (${what[$name]}): $f differs, host then $4:"
      od -An -c "$hf" | head -5
      echo "  --"
      od -An -c "$df" | head -5
      [ -s "${5:-}" ] && sed "s/^/  $4: /" "$5" | head -5
    fi
  done
  self=$(cat "$w/meta/$name.prog")
  rm -f "$h/$self" "$(fetch "$d" "$self")"
  hl=$(left "$h") dl=$(left "$d")
  [ "$hl" = "$dl" ] || bad "$name (${what[$name]}): files left differ, host then $4:"$'\n'"$hl"$'\n'"  --"$'\n'"$dl"
}
