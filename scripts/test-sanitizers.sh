#!/usr/bin/env bash
# The back end's tests again, built with AddressSanitizer, UndefinedBehaviorSanitizer and the C++
# library's own checks of indexes and ranges, in a build folder of their own. scripts/test.sh ends
# with it; run alone, it needs what scripts/install-deps.sh installs. The window stories are left
# out: they run one at a time and already make up most of a run's length, and their waits are set
# for the program at full speed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-build-options.sh
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"
# -Og with line tables only: a sanitized build at -O2 with full debug information takes about
# three and a half times as long to compile, and the reports need no more than file and line.
# Linked as fixed-address executables: every test is a process of its own, and the dynamic loader
# spent a second or more of each one's start applying the relocations of a position-independent
# 600 MB test binary.
cmake -S . -B build-asan "${test_build_options[@]}" -DMIRVANE_BUILD_WEB=OFF \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -no-pie" "$@"
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --timeout 900 -j "$(nproc)" -LE web_view)
