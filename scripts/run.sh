#!/usr/bin/env bash
# Builds the program and starts it (arguments are passed on: a project file to open).
set -euo pipefail
start=$PWD
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/ccache-env.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target QuillisVideo

# Relative project paths are taken from the folder the script was started in.
args=()
for a in "$@"; do
  if [[ -n "$a" && "$a" != /* ]]; then args+=("$start/$a"); else args+=("$a"); fi
done
exec build/release/bin/QuillisVideo "${args[@]}"
