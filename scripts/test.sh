#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the back end's through CTest,
# the interface's through Vitest. Tests that need a display, a D-Bus session or a keyring start
# them themselves (see tests/support).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The window stories start their own account service on the address the test build talks to; a
# port of its own keeps them clear of a service that scripts/run.sh may have running on 8740.
test_service=http://127.0.0.1:8741
# The fonts story serves the Fontsource catalogue and font files from a stand-in on the next port.
loopback_hosts="api.fontsource.org=8742;cdn.jsdelivr.net=8742"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=ON \
  -DMIRVANE_TEST_SEAMS=ON -DMIRVANE_ACCOUNT_SERVICE_URL="$test_service" -DMIRVANE_SITE_URL="$test_service" \
  -DMIRVANE_TEST_LOOPBACK_HOSTS="$loopback_hosts"
# Everything, the account service included: the window stories run it beside the program.
cmake --build build-test
# A failing test runs once more before it counts: under a full parallel run WebKit can declare the
# window stories' web view hung after a few seconds without an answer and end their session.
(cd build-test && ctest --output-on-failure --timeout 600 -j "$(nproc)" --repeat until-pass:2)
(cd web && npx vitest run)
