#!/bin/sh
# The end-to-end tests of scenconv and fadgen with both programs run under
# valgrind memcheck (testing/memcheck.sh.in): every run must end without a
# memory error and without a leak.
#   testing/run_memcheck.sh [BUILD]     (default build-memcheck)
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-memcheck}
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHSIM_VALGRIND=ON -DCHSIM_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target scenconv fadgen scenconv_tests fadgen_tests
logs="$BUILD/memcheck/logs"
rm -f "$logs"/*
status=0
# The Stress suites repeat their runs by the hundred; the other tests take the same paths once.
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure -L '^(scenconv_tests|fadgen_tests)$' -E '(^|/)Stress') || status=1
runs=$(ls "$logs" | wc -l)
bad=$(find "$logs" -type f -size +0 | sort)
if [ -n "$bad" ]; then
  for f in $bad; do
    echo "== $f"
    cat "$f"
  done
  status=1
fi
echo "memcheck: $runs runs of scenconv and fadgen, $(echo $bad | wc -w) with errors or leaks"
exit $status
