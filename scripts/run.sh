#!/usr/bin/env bash
# Installs what is missing, builds Mirvane and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=OFF
cmake --build build
exec build/bin/mirvane "$@"
