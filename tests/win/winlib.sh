# The set-up of the end-to-end scripts under wine, sourced once the script
# has set winbin (the Windows build's programs) and prefix (the wine
# prefix):
#   . winlib.sh STEM FILE
# Every run under the limit on a file's size that wine.sh sets; skipped
# (77) without wine or without FILE in winbin; a fresh temporary directory
# $top (STEM.XXXXXX), removed at the end; e2elib.sh's helpers; winpath
# (a Unix path as wine names it) and wine (a program run through wine.sh).
ulimit -f $((1 << 21))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v wine >/dev/null || { echo "wine is not installed: skipped"; exit 77; }
[ -f "$winbin/$2" ] || { echo "no Windows build in $winbin: skipped"; exit 77; }
top=$(mktemp -d -t "$1.XXXXXX")
trap 'rm -rf "$top"' EXIT
. "$here/../e2elib.sh"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wine() { bash "$here/wine.sh" "$prefix" "$@"; }
