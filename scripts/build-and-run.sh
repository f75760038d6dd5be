#!/usr/bin/env bash
# Installs the packages, builds the release tree and runs the program.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGORVASH_TESTS=OFF
cmake --build build
if [ -x build/romrun ]; then
  if [ $# -gt 0 ]; then exec build/romrun "$@"; fi
  echo "built: build/romrun ROM runs a ROM image headless (see --help)"
else
  echo "built: build/ (no runnable program yet)"
fi
