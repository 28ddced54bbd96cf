#!/bin/sh
# Shows what fadgen would build for the default Doppler list, builds one
# short file (45.4 Hz, 1024 points per path), then the nine default files, in
# the output directory.
#
#   run.sh OUTPUT-DIRECTORY            (fadgen from build/, or $FADGEN, or the
#                                      installed fadgen)
#   run.sh FADGEN-PROGRAM OUTPUT-DIRECTORY
set -e
here=$(cd "$(dirname "$0")" && pwd)
case $# in
1) bin=${FADGEN:-$here/../../build/fadgen/fadgen}; dir=$1
   # Installed, the examples run the fadgen on the PATH.
   if [ -z "${FADGEN:-}" ] && [ ! -x "$bin" ]; then bin=$(command -v fadgen || echo "$bin"); fi ;;
2) bin=$1; dir=$2 ;;
*) echo "usage: $0 [FADGEN-PROGRAM] OUTPUT-DIRECTORY" >&2; exit 2 ;;
esac
if [ ! -x "$bin" ]; then
    echo "$0: no fadgen program at $bin" >&2
    exit 2
fi
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
mkdir -p "$dir"
cd "$dir"
# The intermediate files are made in the current directory too.
echo "== fadgen -n -d"
"$bin" -n -d </dev/null
echo "== fadgen -k 1 45.4"
"$bin" -k 1 45.4 </dev/null
echo
echo "== fadgen -d (console output in fadgen-d.log)"
"$bin" -d </dev/null >fadgen-d.log
grep -a -o 'RAYLEIGH OUTPUT FILE NAME ---> [^[:cntrl:]]*' fadgen-d.log
echo
echo "== written:"
ls -l "$(pwd)"
