#!/bin/sh
# Writes three standard conditions with scengen against the two-box
# configuration of this folder (SYSTEM.CFG, BOX1.HW and BOX2.HW: 2 x 6
# paths, 10 to 455 updates per second) and converts them with scenconv:
# EVA (9 fading taps over both boxes), LTE moving propagation scenario 1 at
# 455 Hz (71 472 frames) and the tunnel train scaled to 400 Hz.
#
#   run.sh OUTPUT-DIRECTORY          (the programs from build/, or $SCENGEN and
#                                    $SCENCONV, or the installed ones)
#   run.sh SCENGEN SCENCONV OUTPUT-DIRECTORY
set -e
here=$(cd "$(dirname "$0")" && pwd)
find_program() {  # NAME VARIABLE-VALUE
    p=${2:-$here/../../build/$1/$1}
    if [ -z "$2" ] && [ ! -x "$p" ]; then p=$(command -v "$1" || echo "$p"); fi
    echo "$p"
}
case $# in
1) gen=$(find_program scengen "${SCENGEN:-}"); conv=$(find_program scenconv "${SCENCONV:-}"); dir=$1 ;;
3) gen=$1; conv=$2; dir=$3 ;;
*) echo "usage: $0 [SCENGEN SCENCONV] OUTPUT-DIRECTORY" >&2; exit 2 ;;
esac
for p in "$gen" "$conv"; do
    if [ ! -x "$p" ]; then echo "$0: no program at $p" >&2; exit 2; fi
done
mkdir -p "$dir"
out=$(cd "$dir" && pwd)
run() {  # NAME SCENGEN-ARGUMENTS...
    name=$1; shift
    echo "== scengen $* --force $name.TXT"
    "$gen" "$@" --config "$here" --force "$out/$name.TXT"
    echo "== scenconv -o $name.TXT $name.DAT"
    # scenconv reads SYSTEM.CFG from the current directory.
    (cd "$here" && "$conv" -o "$out/$name.TXT" "$out/$name.DAT" </dev/null | tail -2)
}
run EVA eva
run MOVING lte-moving-1 --update-rate 455
run TUNNEL hst-3 --fd 400 --update-rate 455
echo "== written:"
ls -l "$out"
