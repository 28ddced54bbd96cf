#!/bin/sh
# Builds the libFuzzer targets (clang++, -fsanitize=fuzzer,address,undefined)
# and runs each for SECONDS seconds, from its seed corpus and the regression
# corpus.  New inputs go to $BUILD/corpus/<target>, findings (crashes,
# sanitizer reports, stray files, hangs over 25 s) to
# $BUILD/findings/<target>/; copy a finding's input into fuzz/regress/<target>/
# once fixed, and the ordinary suite replays it from then on.
#
#   fuzz/run.sh [-j N] SECONDS [TARGET...]
#     -j N     run N targets at once (default 1)
#     TARGET   scenario config iqheader import (default: all)
# Exit status 1 when any target had a finding.
set -eu
cd "$(dirname "$0")/.."

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs=${2:?}
  shift 2
fi
seconds=${1:?usage: fuzz/run.sh [-j N] SECONDS [TARGET...]}
shift
targets=${*:-scenario config iqheader import}
BUILD=${BUILD:-build-fuzz}
# Absolute paths: the targets work in a scratch directory of their own.
here=$(pwd)
case "$BUILD" in /*) ;; *) BUILD="$here/$BUILD" ;; esac

cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHSIM_FUZZ=ON -DCHSIM_TESTS=OFF -DCHSIM_BENCH=OFF >/dev/null
for t in $targets; do
  cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target "fuzz_$t" >/dev/null
done

run_one() {
  t=$1
  mkdir -p "$BUILD/corpus/$t" "$BUILD/findings/$t"
  # The target's scratch folder goes in here, and with it whatever a run
  # that aborted on a finding left.
  rm -rf "$BUILD/work/$t"
  mkdir -p "$BUILD/work/$t"
  dict=""
  [ -f "fuzz/$t.dict" ] && dict="-dict=$here/fuzz/$t.dict"
  (cd "$BUILD/work/$t" && "$BUILD/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/findings/$t/" $dict \
    "$BUILD/corpus/$t" "$here/fuzz/seeds/$t" "$here/fuzz/regress/$t") >"$BUILD/fuzz_$t.log" 2>&1 || true
  rm -rf "$BUILD/work/$t"
}

status=0
summary() {
  t=$1
  log="$BUILD/fuzz_$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1)
  found=$(ls "$BUILD/findings/$t" | wc -l)
  echo "fuzz $t: ${seconds}s, ${execs:-?} runs, ${cov:-cov: ?}, ${ft:-ft: ?}, $found finding(s)"
  if [ "$found" -gt 0 ] || grep -q '^==[0-9]*==ERROR\|^SUMMARY: \|stray file' "$log"; then
    status=1
    tail -n 40 "$log"
  fi
}

set -- $targets
while [ $# -gt 0 ]; do
  batch=""
  n=0
  while [ $# -gt 0 ] && [ "$n" -lt "$jobs" ]; do
    run_one "$1" &
    batch="$batch $1"
    n=$((n + 1))
    shift
  done
  wait || true
  for t in $batch; do summary "$t"; done
done
exit $status
