#!/usr/bin/env bash
# Runs Windows programs under wine with the tests' own prefix, quietly and
# without any window or download:
#   wine.sh PREFIX --boot          makes the prefix (once; later runs keep it)
#   wine.sh PREFIX --serve         the same, then a wine server that stays up
#                                  until --stop: programs started one after
#                                  another, or many at once, never meet a
#                                  server that is ending (a start can fail so)
#   wine.sh PREFIX --stop          ends that server and every program of it
#   wine.sh PREFIX --ctest DIR     runs the ctest suite of a Windows build
#   wine.sh PREFIX PROGRAM ARG...  runs one program
# Every run has a limit on the size of a file, so a fault cannot fill the
# disk.
set -u
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all
# No Mono or Gecko installer, which would want the network, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine maps Windows names to Unix ones in the locale's character set: in
# UTF-8, as the tests write their names, whatever the caller's locale.
export LC_ALL=C.UTF-8
ulimit -f $((1 << 21))  # 1 GiB in blocks of 512 bytes
case ${1:-} in
  --boot | --serve)
    mkdir -p "$WINEPREFIX"
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; exit 1; }
      # The prefix is whole once the server that made it has ended.
      wineserver -w
    fi
    [ "$1" = --serve ] || exit 0
    # A server of the prefix that is there already (left by a run that was
    # stopped, or one that would end on its own) gives way to one that
    # stays; a second server of one prefix does not start while the first
    # is still ending.
    wineserver -k 2>/dev/null
    for i in $(seq 100); do
      wineserver -p </dev/null >/dev/null 2>&1 && exit 0
      sleep 0.1
    done
    echo "wine.sh: no wine server of its own could be started" >&2
    exit 1
    ;;
  --stop)
    wineserver -k 2>/dev/null
    exit 0
    ;;
  --ctest)
    ctest --test-dir "$2" --output-on-failure -j8
    ;;
  *)
    exec wine "$@"
    ;;
esac
