# The set-up of the benchmarks under wine, sourced with the script's
# WINBUILDDIR argument, the files of that build it needs, and the stem of
# its work directory: $src, $win, $wine (tests/win/wine.sh in the prefix
# WINEPREFIX, by default the wineprefix beside WINBUILDDIR, made first when
# missing), a wine server kept up between the runs, and the current
# directory a fresh one on /dev/shm where it exists, removed at the end.
#   . lib.sh WINBUILDDIR STEM FILE...
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win=$(cd "$1" && pwd)
stem=$2
shift 2
prefix=${WINEPREFIX:-$(dirname "$win")/wineprefix}
wine="bash $src/tests/win/wine.sh $prefix"
for f in "$@"; do
  [ -f "$win/$f" ] || { echo "no $win/$f: build the Windows programs first" >&2; exit 1; }
done
$wine --boot
# A wine server that stays up between the runs (and ends 30 s after the
# last): one that ends and starts again between two runs costs one of them
# up to a second.
WINEPREFIX=$prefix wineserver -p30
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/$stem.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
