#!/usr/bin/env bash
# Builds the program and starts it (arguments are passed on: a project file to open).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

app=build/release/src/app/QuillisVideo
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built every module and test; the application itself is not built yet, so there is nothing to start."
