#!/usr/bin/env bash
# Installs the packages and builds the development and modder's tools the
# README describes into build/, the tree the run command uses; a second run
# rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The run command's own configuration, so that neither undoes the other.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGORVASH_TESTS=OFF -DGORVASH_BENCH=OFF
cmake --build build --target romrun omod rompatch modpkg replay_demo mesh_render
