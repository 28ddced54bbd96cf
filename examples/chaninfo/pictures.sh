#!/bin/sh
# Draws the pictures of the README with chaninfo: the urban drive scenario of
# examples/scenconv as scenconv converts it, and a fading file that fadgen
# builds (45.4 Hz, 4096 points per path).  The files are made in a scratch
# directory; only the pictures land in the output directory.
#
#   pictures.sh BUILD-DIRECTORY OUTPUT-DIRECTORY
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD-DIRECTORY OUTPUT-DIRECTORY" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../scenconv/SYSTEM.CFG" "$here/../scenconv/DEMO.HW" "$here/../scenconv/DRIVE.ASC" "$work"
cd "$work"
set -x
"$build/scenconv/scenconv" -o DRIVE.ASC DRIVE.DAT </dev/null >/dev/null
"$build/chaninfo/chaninfo" --svg "$out/drive-dat.svg" DRIVE.DAT
"$build/fadgen/fadgen" -k 4 45.4 </dev/null >/dev/null
"$build/chaninfo/chaninfo" --paths 1,2 --svg "$out/fading-iq.svg" RAY454.IQ
