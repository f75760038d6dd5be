#!/usr/bin/env bash
# Installs every package the build and the tests need (Debian 12, as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
      libsdl2-dev libimgui-dev libstb-dev libcjson-dev librcheevos-dev python3 python3-glad
      xvfb xauth imagemagick unzip curl clang fonts-lato fonts-noto-core)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
