#!/usr/bin/env bash
# qrun under valgrind's memcheck, over lines that use every part of the
# runner: no invalid access and no leak (definite, indirect or possible).
# A line that fails to parse ends the program inside the runner, once it
# has deleted its files and freed its list.
set -u
bin=$1
work=$(mktemp -d -t qrunvg.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export PATH="$bin:/usr/bin:/bin"
unset TRACEDOS

fails=0
# check STATUS LINE [TRACE]: runs the line and compares qrun's status.
check() {
  local want=$1 line=$2
  local got
  if [ $# -gt 2 ]; then
    TRACEDOS=$3 valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --error-exitcode=42 "$bin/qrun" "$line" </dev/null >/dev/null 2>vg.err
  else
    valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --error-exitcode=42 "$bin/qrun" "$line" </dev/null >/dev/null 2>vg.err
  fi
  got=$?
  if [ "$got" != "$want" ] || grep -q '^==[0-9]*==' vg.err; then
    echo "FAIL: status $got (want $want): $line"
    cat vg.err
    fails=$((fails + 1))
  fi
  rm -f vg.err
}

check 0 "echo 'x; y' | cat > f"
check 0 "(echo a; echo b) >> f; cat < f > g; (echo c) | (cat)" ""
check 1 "echo a; nosuch; echo b" 1
check 99 "a | b )"
check 0 "cat < missing > h; > f"
check 0 "echo \"it's\" 'a b' c; true x y > /dev/null"
check 99 "$(printf 'echo %0600d' 0)" 1
check 99 "echo x > $(printf '%0600d' 0)"
exit $((fails > 0))
