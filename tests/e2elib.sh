# Helpers of the end-to-end scripts: a directory per case, comparisons of
# bytes and strings, and the count at the end. The script sets $top, the
# temporary directory that holds the cases. Every program they run runs
# under a soft limit of 1 GiB on a file's size (in blocks of 512 bytes): a
# copy that never ends fails there in place of filling the disk.
ulimit -S -f $((1 << 21))
passed=0
failed=0

# fresh NAME: the case runs in a directory of its own.
fresh() {
  dir=$top/$1
  mkdir -p "$dir" && cd "$dir" || exit 2
}

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}

# check NAME WANTFILE GOTFILE: the bytes must be equal.
check() {
  if cmp -s "$2" "$3"; then
    pass
  else
    fail "$1"
    echo "  want: $(od -An -c "$2" | head -c 600)"
    echo "  got:  $(od -An -c "$3" | head -c 600)"
  fi
}

# expect NAME WANT GOT: two strings must be equal.
expect() {
  if [ "$2" = "$3" ]; then pass; else fail "$1: want '$2', got '$3'"; fi
}

want() { printf "$@" > want; }
wanterr() { printf "$@" > wanterr; }

# finish: the count, and the script's status.
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
