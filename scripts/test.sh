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
ctest --preset release -j "$jobs"

if [ "${QUILLIS_SKIP_ASAN:-0}" != "1" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
fi
