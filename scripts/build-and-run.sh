#!/usr/bin/env bash
# Installs the packages, builds the release tree and runs the program.
# Until the desktop host exists the program is the headless ROM runner:
# without arguments it runs the demo image that the build generates; with
# arguments they go to romrun unchanged (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGORVASH_TESTS=OFF
cmake --build build
if [ $# -gt 0 ]; then exec build/romrun "$@"; fi
build/romrun --frames 600 --frame-out build/demo.png build/demo.sfc
echo "ran build/demo.sfc for 600 frames; last frame in build/demo.png"
