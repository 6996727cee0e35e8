#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer.
# QUILLIS_SKIP_ASAN=1 skips the sanitizer pass (quicker local runs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Share cached objects between clones in other folders, and with precompiled headers.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# The presets of this script (CMakePresets.json) keep their own build folders: the
# optimised pass without debug info and without the benchmarks (not run here), the
# sanitized pass with line tables only (enough for the sanitizers' reports). Its tests
# run the heaviest cases at smaller sizes (TestSupport::Sanitized()).
cmake --preset ci-release >/dev/null
cmake --build --preset ci-release -j "$jobs"
ctest --preset ci-release -j "$jobs"

if [ "${QUILLIS_SKIP_ASAN:-0}" != "1" ]; then
  cmake --preset ci-asan >/dev/null
  cmake --build --preset ci-asan -j "$jobs"
  ctest --preset ci-asan -j "$jobs"
fi
