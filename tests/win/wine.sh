#!/usr/bin/env bash
# Runs Windows programs under wine with the tests' own prefix, quietly and
# without any window or download:
#   wine.sh PREFIX --boot          makes the prefix (once; later runs keep it)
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
  --boot)
    mkdir -p "$WINEPREFIX"
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; exit 1; }
    fi
    wineserver -w
    ;;
  --ctest)
    ctest --test-dir "$2" --output-on-failure -j8
    ;;
  *)
    exec wine "$@"
    ;;
esac
