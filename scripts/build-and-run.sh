#!/usr/bin/env bash
# Installs the packages, builds the release tree and starts the game's
# program build/gorvash with the given arguments (see README). Without
# arguments it plays the demo image that the build generates.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$repo"
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGORVASH_TESTS=OFF -DGORVASH_BENCH=OFF
  # Only what the run needs: the program and the demo image.
  cmake --build build --target gorvash demo_rom
)
# Started from the caller's folder, so that relative paths in the arguments
# mean what the caller typed.
if [ $# -gt 0 ]; then exec "$repo/build/gorvash" "$@"; fi
exec "$repo/build/gorvash" "$repo/build/demo.sfc"
