#!/bin/sh
# The speed and memory goals of the tools, each printed as a ratio beside its
# goal.  Every comparison times both sides in the same run, alternating
# between them, and takes the best of RUNS runs of each (wall time of the
# whole process, in a fresh empty directory).
#   bench/run.sh BUILD_DIR             on all cores of this machine
#   CPUS=0,1 bench/run.sh BUILD_DIR    on those cores only (taskset list)
#   RUNS=5 bench/run.sh BUILD_DIR      best of 5 runs (default 3)
#   SCENARIO_LINES=N                   lines of the scenconv load (10000000)
# Everything compared lives in bench/: the numpy peer (peer_fading.py, needs
# python3-numpy and python3-scipy) and the compute floor (floor_compute.c,
# needs a C compiler).  When ../shared/bench/ holds the outside reference
# programs, their figures are printed as well, for checking.
set -eu
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/bench
outside=${REFERENCE:-$root/../shared/bench}
fadgen=$build/fadgen/fadgen
scenconv=$build/scenconv/scenconv
batch=$build/bench/chsim_batch
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

cores=${CPUS:-}
if [ -n "$cores" ]; then cpus=$(taskset -c "$cores" nproc); else cpus=$(nproc); fi
one=${cores:-0}; one=${one%%,*}; one=${one%%-*}   # the core of the one-core runs
defaults="216.8 208.5 166.8 83.4 41.7 26.7 6.7 2.5 0.0"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

now_ns() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
meets() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g) ? "met" : "NOT MET" }'; }

# once NAME CORES CMD...: one run of CMD in a fresh directory $work/NAME on
# CORES (empty: no pinning).  Keeps the best wall time in ms in NAME.ms and
# the largest peak resident size in KiB in NAME.kb.  A failing run stops.
once() {
  name=$1; where=$2; shift 2
  rm -rf "${work:?}/$name"; mkdir -p "$work/$name"
  start=$(now_ns)
  if [ -n "$where" ]; then set -- taskset -c "$where" "$@"; fi
  (cd "$work/$name" && /usr/bin/time -f "%M" -o "$work/$name.mem" "$@" >/dev/null 2>&1 </dev/null) ||
    { echo "$name: '$*' failed" >&2; exit 1; }
  end=$(now_ns)
  ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) / 1e6 }')
  kb=$(tail -n 1 "$work/$name.mem")
  if [ ! -f "$work/$name.ms" ] || awk -v a="$ms" -v b="$(cat "$work/$name.ms")" 'BEGIN { exit !(a < b) }'; then
    echo "$ms" > "$work/$name.ms"
  fi
  if [ ! -f "$work/$name.kb" ] || [ "$kb" -gt "$(cat "$work/$name.kb")" ]; then echo "$kb" > "$work/$name.kb"; fi
}
ms() { cat "$work/$1.ms"; }
kb() { cat "$work/$1.kb"; }

# floor NAME PROGRAM: best total of PROGRAM all on the one core, in NAME.ms.
floor() {
  t=$(taskset -c "$one" "$2" all | awk '/ ms/ { for (i = 1; i < NF; i++) if ($(i + 1) ~ /^ms/ && $1 != "total:") s += $i } END { print s }')
  if [ ! -f "$work/$1.ms" ] || awk -v a="$t" -v b="$(cat "$work/$1.ms")" 'BEGIN { exit !(a < b) }'; then
    echo "$t" > "$work/$1.ms"
  fi
}

echo "cores: $cpus${CPUS:+ (CPUS=$CPUS)}, one-core runs on core $one; best of $runs runs each"

have_peer=0
if "$python" -c 'import numpy, scipy' 2>/dev/null; then
  have_peer=1
else
  echo "peer: python3 with numpy and scipy not found, its comparisons are skipped"
  echo "      (Debian: sudo apt-get install -y python3-numpy python3-scipy)"
fi
have_floor=0
if cc -O2 -o "$work/floor" "$here/floor_compute.c" -lm 2>/dev/null; then
  have_floor=1
  [ -f "$outside/floor_compute.c" ] && cc -O2 -o "$work/floor_outside" "$outside/floor_compute.c" -lm 2>/dev/null || true
else
  echo "floor: no C compiler (cc), its comparison is skipped"
fi

r=0
while [ "$r" -lt "$runs" ]; do
  r=$((r + 1))
  once d_all "$cores" "$fadgen" -d
  once d_one "$one" "$fadgen" -d
  once file "$one" "$fadgen" 45.4
  if [ "$have_floor" = 1 ]; then
    floor floor "$work/floor"
    [ -x "$work/floor_outside" ] && floor floor_outside "$work/floor_outside"
  fi
  if [ "$have_peer" = 1 ]; then
    once peer "$cores" "$python" "$here/peer_fading.py" $defaults
    [ -f "$outside/peer_rayleigh.py" ] && once peer_outside "$cores" "$python" "$outside/peer_rayleigh.py" $defaults
  fi
done

# 1. One default file (12 paths x 65536 points, 45.4 Hz) on one core.
echo
if [ "$have_floor" = 1 ]; then
  x=$(ratio "$(ms floor)" "$(ms file)")
  echo "one file, one core: fadgen 45.4 $(ms file) ms; compute floor $(ms floor) ms; floor/fadgen ${x}x (goal >= 4: $(meets "$x" 4))"
  if [ -f "$work/floor_outside.ms" ]; then
    echo "    outside reference floor $(ms floor_outside) ms: $(ratio "$(ms floor_outside)" "$(ms file)")x"
  fi
else
  echo "one file, one core: fadgen 45.4 $(ms file) ms"
fi

# 2. fadgen -d (the nine default values) on all cores against one core.
x=$(ratio "$(ms d_one)" "$(ms d_all)")
echo "fadgen -d: $cpus cores $(ms d_all) ms, one core $(ms d_one) ms; ${x}x (goal >= 6 on 15 cores: $(meets "$x" 6))"

# 3. fadgen -d against the numpy peer on the same cores and values.
if [ "$have_peer" = 1 ]; then
  x=$(ratio "$(ms peer)" "$(ms d_all)")
  if [ "$cpus" -le 2 ]; then goal=25; else goal=100; fi
  echo "fadgen -d against the numpy peer on $cpus cores: peer $(ms peer) ms; ${x}x (goal >= $goal: $(meets "$x" "$goal"))"
  if [ -f "$work/peer_outside.ms" ]; then
    echo "    outside reference peer $(ms peer_outside) ms: $(ratio "$(ms peer_outside)" "$(ms d_all)")x"
  fi
fi

# 4. A batch of 60 values (0.5 .. 30.0 Hz in steps of 0.5) in one run.
if [ -x "$batch" ]; then
  r=0
  while [ "$r" -lt "$runs" ]; do
    r=$((r + 1))
    once batch_all "$cores" "$batch" 0.5 30.0 0.5
    once batch_one "$one" "$batch" 0.5 30.0 0.5
  done
  fa=$(awk -v t="$(ms batch_all)" 'BEGIN { printf "%.1f", 60000 / t }')
  fo=$(awk -v t="$(ms batch_one)" 'BEGIN { printf "%.1f", 60000 / t }')
  echo "batch of 60 files: $cpus cores $fa files/s ($(ms batch_all) ms), one core $fo files/s ($(ms batch_one) ms); $(ratio "$fa" "$fo")x"
else
  echo "batch: $batch not built, skipped"
fi

# 5. Peak resident memory of the runs on all cores.
limit=$(( (16 + cpus) * 1024 ))
for run in d_all batch_all; do
  [ -f "$work/$run.kb" ] || continue
  if [ "$(kb "$run")" -lt "$limit" ]; then m=met; else m="NOT MET"; fi
  echo "peak memory, $run: $(kb "$run") KiB (goal < $limit KiB = 16 MiB + 1 MiB per core: $m)"
done

# 6. scenconv on a generated scenario.
lines=${SCENARIO_LINES:-10000000}
if [ -x "$scenconv" ]; then
  sh "$here/make_scenario.sh" "$lines" > "$work/BIG.TXT"
  r=0
  while [ "$r" -lt "$runs" ]; do
    r=$((r + 1))
    once sc "$cores" "$scenconv" -o "$work/BIG.TXT" BIG.DAT
  done
  rate=$(awk -v n="$lines" -v s="$(ms sc)" 'BEGIN { if (s > 0) printf "%.0f", n / (s / 1000); else print "inf" }')
  echo "scenconv: $lines setting lines in $(ms sc) ms = $rate lines/s (goal >= 2000000: $(meets "$rate" 2000000)), peak $(kb sc) KiB"
fi

# 7. scengen: LTE moving propagation scenario 1 for one period (157 s) at
# 455 Hz, 71 472 frames of 9 paths, against the two-box example; the goal is
# well under a second.
scengen=$build/scengen/scengen
if [ -x "$scengen" ]; then
  r=0
  while [ "$r" -lt "$runs" ]; do
    r=$((r + 1))
    once sg "$cores" "$scengen" lte-moving-1 --update-rate 455 --config "$root/examples/scengen" --force MOVING.TXT
  done
  if awk -v s="$(ms sg)" 'BEGIN { exit !(s < 500) }'; then m=met; else m="NOT MET"; fi
  echo "scengen: lte-moving-1 at 455 Hz (71472 frames) in $(ms sg) ms (goal < 500 ms: $m), peak $(kb sg) KiB"
fi
