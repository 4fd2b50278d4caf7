#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the back end's through CTest,
# the interface's through Vitest, the fuzz targets for a short while each, then the back end's
# tests again under the sanitizers. Tests that need a display, a D-Bus session or a keyring start
# them themselves (see tests/support).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/test-build-options.sh
cmake -S . -B build-test "${test_build_options[@]}"
# Everything, the account service included: the window stories run it beside the program.
cmake --build build-test
# The window stories hold half the test slots each (tests/shell/CMakeLists.txt), so that the
# tests beside them cannot starve their web view.
(cd build-test && ctest --output-on-failure --timeout 600 -j "$(nproc)")
(cd web && npx vitest run)

# The fuzz targets (fuzz/), built with clang and libFuzzer, 15 seconds each from their seed
# corpora; fuzz/run.sh runs them for longer.
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz
fuzz/run.sh -t 15 -j "$(nproc)"

# The back end's tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
scripts/test-sanitizers.sh
