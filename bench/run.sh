#!/bin/sh
# Side-by-side comparisons of the tools with what a user would otherwise run,
# printed as ratios.  usage: bench/run.sh BUILD_DIR
#   CPUS=0,1 bench/run.sh build    runs everything on those cores only
# Needs python3 with numpy and scipy for the peer script (Debian: python3-numpy
# python3-scipy) and a C compiler for the compute floor.
set -eu
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
peers=${PEERS:-$root/../shared/bench}
fadgen=$build/fadgen/fadgen
scenconv=$build/scenconv/scenconv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

pin() {  # pin CMD...: run on $CPUS when given
  if [ -n "${CPUS:-}" ]; then taskset -c "$CPUS" "$@"; else "$@"; fi
}
timed() {  # timed OUT CMD...: wall seconds and peak KiB into OUT
  out=$1; shift
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>&1 </dev/null
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

cpus=$(pin nproc)
echo "cores available: $cpus${CPUS:+ (CPUS=$CPUS)}"
defaults="216.8 208.5 166.8 83.4 41.7 26.7 6.7 2.5 0.0"

# 1. fadgen -d against the numpy peer on the same nine values.
if [ -f "$peers/peer_rayleigh.py" ] && /usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null; then
  mkdir -p "$work/peer" "$work/d"
  (cd "$work/peer" && timed "$work/peer.t" pin /usr/bin/python3 "$peers/peer_rayleigh.py" $defaults)
  (cd "$work/d" && timed "$work/d.t" pin "$fadgen" -d)
  peer_s=$(cut -d' ' -f1 "$work/peer.t"); d_s=$(cut -d' ' -f1 "$work/d.t"); d_kb=$(cut -d' ' -f2 "$work/d.t")
  echo "fadgen -d: ${d_s} s, peak ${d_kb} KiB; peer_rayleigh.py: ${peer_s} s; speed-up $(ratio "$peer_s" "$d_s") (goal >= 10)"
  limit_kb=$(( (16 + cpus) * 1024 ))
  echo "fadgen -d peak memory ${d_kb} KiB against ${limit_kb} KiB (16 MiB + 1 MiB per core)"
else
  echo "peer: python3 with numpy and scipy not found, comparison skipped"
fi

# 2. One default file on one core against the compute floor.
if cc -O2 -o "$work/floor_compute" "$peers/floor_compute.c" -lm 2>/dev/null; then
  first=${CPUS%%,*}; first=${first:-0}
  floor_ms=$(taskset -c "$first" "$work/floor_compute" all | awk '/ ms/ { for (i = 1; i <= NF; i++) if ($(i+1) ~ /^ms/) s += $i } END { print s }')
  mkdir -p "$work/one"
  (cd "$work/one" && timed "$work/one.t" taskset -c "$first" "$fadgen" 45.4)
  one_s=$(cut -d' ' -f1 "$work/one.t")
  one_ms=$(awk -v s="$one_s" 'BEGIN { print s * 1000 }')
  echo "one default file on one core: ${one_ms} ms; floor_compute all: ${floor_ms} ms; floor/fadgen $(ratio "$floor_ms" "$one_ms") (goal >= 1)"
else
  echo "floor: no C compiler, comparison skipped"
fi

# 3. scenconv throughput on a generated scenario.
lines=${SCENARIO_LINES:-10000000}
if [ -x "$scenconv" ] && [ -f "$root/bench/make_scenario.sh" ]; then
  mkdir -p "$work/sc"
  sh "$root/bench/make_scenario.sh" "$lines" > "$work/sc/BIG.TXT"
  (cd "$work/sc" && timed "$work/sc.t" pin "$scenconv" -o BIG.TXT BIG.DAT)
  sc_s=$(cut -d' ' -f1 "$work/sc.t"); sc_kb=$(cut -d' ' -f2 "$work/sc.t")
  rate=$(awk -v n="$lines" -v s="$sc_s" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "inf" }')
  echo "scenconv: $lines setting lines in ${sc_s} s = $rate lines/s (goal >= 2000000), peak ${sc_kb} KiB"
fi
