#!/bin/sh
# Side-by-side comparisons of the tools with what a user would otherwise run,
# printed as ratios.  usage: bench/run.sh BUILD_DIR
#   CPUS=0,1 bench/run.sh build    runs everything on those cores only
#   RUNS=5 bench/run.sh build      the best of 5 runs of each side (default 3)
# Needs python3 with numpy and scipy for the peer script (Debian: python3-numpy
# python3-scipy) and a C compiler for the compute floor.
set -eu
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
peers=${PEERS:-$root/../shared/bench}
fadgen=$build/fadgen/fadgen
scenconv=$build/scenconv/scenconv
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

now_ns() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

# timed NAME CORES CMD...: runs CMD $runs times, each in a fresh empty
# directory $work/NAME on CORES (empty: no pinning); NAME.ms gets the best
# wall time in milliseconds, NAME.kb the largest peak resident size in KiB.
# A run that fails stops the script.
timed() {
  name=$1; cores=$2; shift 2
  best=""; peak=0
  r=0
  while [ "$r" -lt "$runs" ]; do
    r=$((r + 1))
    rm -rf "$work/$name"; mkdir -p "$work/$name"
    start=$(now_ns)
    if [ -n "$cores" ]; then
      (cd "$work/$name" && /usr/bin/time -f "%M" -o "$work/$name.mem" taskset -c "$cores" "$@" >/dev/null 2>&1 </dev/null) ||
        { echo "$name: '$*' failed" >&2; exit 1; }
    else
      (cd "$work/$name" && /usr/bin/time -f "%M" -o "$work/$name.mem" "$@" >/dev/null 2>&1 </dev/null) ||
        { echo "$name: '$*' failed" >&2; exit 1; }
    fi
    end=$(now_ns)
    ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) / 1e6 }')
    kb=$(tail -n 1 "$work/$name.mem")
    if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best" > "$work/$name.ms"
  echo "$peak" > "$work/$name.kb"
}

cores=${CPUS:-}
if [ -n "$cores" ]; then cpus=$(taskset -c "$cores" nproc); else cpus=$(nproc); fi
echo "cores available: $cpus${CPUS:+ (CPUS=$CPUS)}; best of $runs runs each"
defaults="216.8 208.5 166.8 83.4 41.7 26.7 6.7 2.5 0.0"

# 1. fadgen -d against the numpy peer on the same nine values.
if [ -f "$peers/peer_rayleigh.py" ] && /usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null; then
  timed peer "$cores" /usr/bin/python3 "$peers/peer_rayleigh.py" $defaults
  timed d "$cores" "$fadgen" -d
  peer_ms=$(cat "$work/peer.ms"); d_ms=$(cat "$work/d.ms"); d_kb=$(cat "$work/d.kb")
  echo "fadgen -d: ${d_ms} ms, peak ${d_kb} KiB; peer_rayleigh.py: ${peer_ms} ms; speed-up $(ratio "$peer_ms" "$d_ms") (goal >= 10)"
  limit_kb=$(( (16 + cpus) * 1024 ))
  echo "fadgen -d peak memory ${d_kb} KiB against ${limit_kb} KiB (16 MiB + 1 MiB per core)"
else
  echo "peer: python3 with numpy and scipy not found, comparison skipped"
fi

# 2. One default file on one core against the compute floor.
if cc -O2 -o "$work/floor_compute" "$peers/floor_compute.c" -lm 2>/dev/null; then
  first=${CPUS:-0}; first=${first%%,*}; first=${first%%-*}
  floor_ms=""
  r=0
  while [ "$r" -lt "$runs" ]; do
    r=$((r + 1))
    ms=$(taskset -c "$first" "$work/floor_compute" all | awk '/ ms/ { for (i = 1; i <= NF; i++) if ($(i+1) ~ /^ms/) s += $i } END { print s }')
    if [ -z "$floor_ms" ] || awk -v a="$ms" -v b="$floor_ms" 'BEGIN { exit !(a < b) }'; then floor_ms=$ms; fi
  done
  timed one "$first" "$fadgen" 45.4
  one_ms=$(cat "$work/one.ms"); one_kb=$(cat "$work/one.kb")
  echo "one default file on one core: ${one_ms} ms (whole process), peak ${one_kb} KiB; floor_compute all: ${floor_ms} ms; floor/fadgen $(ratio "$floor_ms" "$one_ms") (goal >= 1)"
else
  echo "floor: no C compiler, comparison skipped"
fi

# 3. scenconv throughput on a generated scenario.
lines=${SCENARIO_LINES:-10000000}
if [ -x "$scenconv" ] && [ -f "$root/bench/make_scenario.sh" ]; then
  sh "$root/bench/make_scenario.sh" "$lines" > "$work/BIG.TXT"
  timed sc "$cores" "$scenconv" -o "$work/BIG.TXT" BIG.DAT
  sc_ms=$(cat "$work/sc.ms"); sc_kb=$(cat "$work/sc.kb")
  rate=$(awk -v n="$lines" -v s="$sc_ms" 'BEGIN { if (s > 0) printf "%.0f", n / (s / 1000); else print "inf" }')
  echo "scenconv: $lines setting lines (and an S: line per nine) in ${sc_ms} ms = $rate setting lines/s (goal >= 2000000), peak ${sc_kb} KiB"
fi
