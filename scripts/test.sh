#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the back end's through CTest,
# the interface's through Vitest. Tests that need a display, a D-Bus session or a keyring start
# them themselves (see tests/support).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=ON \
  -DMIRVANE_TEST_SEAMS=ON
cmake --build build-test
(cd build-test && ctest --output-on-failure --timeout 600 -j "$(nproc)")
(cd web && npx vitest run)
