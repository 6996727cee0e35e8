#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer.
# QUILLIS_SKIP_ASAN=1 skips the sanitizer pass (quicker local runs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# The same cache settings as scripts/run.sh, and the same optimised build folder and
# flags, so that a run after the tests (or the other way round) finds its objects.
source scripts/ccache-env.sh

# The optimised pass leaves the benchmarks out (not run here); the sanitized pass keeps
# line tables only (enough for the sanitizers' reports) and runs the heaviest cases at
# smaller sizes (TestSupport::Sanitized()).
cmake --preset release -DQUILLIS_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release -j "$jobs"

asan_build=""
asan_log=""
if [ "${QUILLIS_SKIP_ASAN:-0}" != "1" ]; then
  # The sanitized build runs beside the optimised tests at the lowest priority: it takes
  # only the processor time the tests leave while they wait (players, encoders, threads
  # that sleep), so the tests run as fast as alone.
  cmake --preset asan >/dev/null
  asan_log=$(mktemp)
  # Its own process group (job control), so that stopping it stops its compilers too;
  # not a session of its own, where the scheduler would give it a share equal to the
  # tests' whatever its priority.
  set -m
  nice -n 19 cmake --build --preset asan -j "$jobs" >"$asan_log" 2>&1 &
  asan_build=$!
  set +m
fi
stop_asan_build() {
  if [ -n "$asan_build" ]; then
    kill -- "-$asan_build" 2>/dev/null || true
    wait "$asan_build" 2>/dev/null || true
  fi
  [ -z "$asan_log" ] || rm -f "$asan_log"
}
trap stop_asan_build EXIT

# A test that fails is run once more: a pass on the second try lets the run go on, and
# the test is named at the end as one that failed once. A run's log is long and its
# reader may see only its ends: failures are repeated last, with a few lines of each.
run_tests() {
  local status=0
  local log="build/$1/Testing/Temporary/LastTest.log"
  ctest --preset "$1" -j "$jobs" --repeat until-pass:2 || status=$?
  local failed
  failed=$(awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /^Test Failed\.$/{print name}' "$log" 2>/dev/null | sort -u)
  if [ "$status" != 0 ] || [ -n "$failed" ]; then
    if [ "$status" = 0 ]; then
      echo "---- the $1 pass: failed once, passed on the second try ----"
    else
      echo "---- failures of the $1 pass ----"
    fi
    echo "$failed"
    grep -a -A6 -E ': Failure$|^\[  FAILED  \]|ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" |
      grep -av '^\[ RUN' | head -n 120 || true
  fi
  [ "$status" = 0 ] || exit "$status"
}

run_tests release

if [ -n "$asan_build" ]; then
  status=0
  wait "$asan_build" || status=$?
  asan_build=""
  cat "$asan_log"
  if [ "$status" != 0 ]; then
    echo "The sanitized build failed (exit code $status)." >&2
    exit "$status"
  fi
  run_tests asan
fi
