#!/bin/sh
# Draws the pictures of the README with chaninfo: the urban drive scenario of
# examples/scenconv as scenconv converts it, and a fading file that fadgen
# builds (45.4 Hz, 4096 points per path).  The files are made in a scratch
# directory; only the pictures land in the output directory.
#
#   pictures.sh OUTPUT-DIRECTORY                  (the programs from build/, or
#                                                 $SCENCONV, $FADGEN and $CHANINFO,
#                                                 or the installed ones)
#   pictures.sh BUILD-DIRECTORY OUTPUT-DIRECTORY  (BUILD-DIRECTORY/scenconv/scenconv
#                                                 and the others)
set -e
here=$(cd "$(dirname "$0")" && pwd)
find_program() {  # NAME VARIABLE-VALUE: the program's absolute name
    p=${2:-$here/../../build/$1/$1}
    if [ -z "$2" ] && [ ! -x "$p" ]; then p=$(command -v "$1" || echo "$p"); fi
    case $p in /*) ;; *) p=$(pwd)/$p ;; esac
    echo "$p"
}
case $# in
1) conv=$(find_program scenconv "${SCENCONV:-}"); gen=$(find_program fadgen "${FADGEN:-}")
   info=$(find_program chaninfo "${CHANINFO:-}"); dir=$1 ;;
2) build=$(cd "$1" && pwd)
   conv=$build/scenconv/scenconv; gen=$build/fadgen/fadgen; info=$build/chaninfo/chaninfo; dir=$2 ;;
*) echo "usage: $0 [BUILD-DIRECTORY] OUTPUT-DIRECTORY" >&2; exit 2 ;;
esac
for p in "$conv" "$gen" "$info"; do
    if [ ! -x "$p" ]; then echo "$0: no program at $p" >&2; exit 2; fi
done
mkdir -p "$dir"
out=$(cd "$dir" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../scenconv/SYSTEM.CFG" "$here/../scenconv/DEMO.HW" "$here/../scenconv/DRIVE.ASC" "$work"
cd "$work"
set -x
"$conv" -o DRIVE.ASC DRIVE.DAT </dev/null >/dev/null
"$info" --svg "$out/drive-dat.svg" DRIVE.DAT
"$gen" -k 4 45.4 </dev/null >/dev/null
"$info" --paths 1,2 --svg "$out/fading-iq.svg" RAY454.IQ
