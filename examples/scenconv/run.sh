#!/bin/sh
# Converts the example scenarios of this folder into .DAT files, with the
# SYSTEM.CFG and hardware configuration file (DEMO.HW) of this folder.
#
#   run.sh OUTPUT-DIRECTORY            (scenconv from build/, or $SCENCONV, or the
#                                      installed scenconv)
#   run.sh SCENCONV-PROGRAM OUTPUT-DIRECTORY
set -e
here=$(cd "$(dirname "$0")" && pwd)
case $# in
1) bin=${SCENCONV:-$here/../../build/scenconv/scenconv}; dir=$1
   # Installed, the examples run the scenconv on the PATH.
   if [ -z "${SCENCONV:-}" ] && [ ! -x "$bin" ]; then bin=$(command -v scenconv || echo "$bin"); fi ;;
2) bin=$1; dir=$2 ;;
*) echo "usage: $0 [SCENCONV-PROGRAM] OUTPUT-DIRECTORY" >&2; exit 2 ;;
esac
if [ ! -x "$bin" ]; then
    echo "$0: no scenconv program at $bin" >&2
    exit 2
fi
mkdir -p "$dir"
out=$(cd "$dir" && pwd)
# SCENCONV reads SYSTEM.CFG from the current directory.
cd "$here"
for scenario in EXAMPLE DRIVE; do
    echo "== scenconv -o $scenario.ASC $out/$scenario.DAT"
    "$bin" -o "$scenario.ASC" "$out/$scenario.DAT" </dev/null
done
echo "== written:"
ls -l "$out/EXAMPLE.DAT" "$out/DRIVE.DAT"
