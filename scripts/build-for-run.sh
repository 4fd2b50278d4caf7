#!/usr/bin/env bash
# Brings build/ up to date for scripts/run.sh: a build of Mirvane and the account service that
# talks to the local service at ORIGIN. The folder is configured only when it is not configured
# that way already (a fresh folder, or one configured with other options); otherwise the build
# alone runs, and ninja runs cmake again itself when a CMakeLists.txt or a globbed folder changed.
# The configure step took about a second of each start before the program did, and up to a few
# seconds on a busy machine.
# Usage: build-for-run.sh ORIGIN
set -euo pipefail
cd "$(dirname "$0")/.."
origin="$1"

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=OFF
  -DMIRVANE_ACCOUNT_SERVICE_URL="$origin" -DMIRVANE_SITE_URL="$origin")

# True when build/ is a Ninja build whose cache holds every one of the options above.
configured_as_asked() {
  [ -f build/build.ninja ] && [ -f build/CMakeCache.txt ] || return 1
  local wanted="CMAKE_GENERATOR=Ninja" option
  for option in "${options[@]}"; do wanted+=$'\n'"${option#-D}"; done
  # The cache's lines read NAME:TYPE=VALUE.
  awk -v wanted="$wanted" '
    BEGIN { n = split(wanted, w, "\n"); for (i = 1; i <= n; i++) missing[w[i]] = 1 }
    /^[A-Za-z_][A-Za-z0-9_]*:[A-Z]+=/ {
      colon = index($0, ":"); eq = index($0, "=")
      delete missing[substr($0, 1, colon - 1) "=" substr($0, eq + 1)]
    }
    END { for (m in missing) exit 1 }
  ' build/CMakeCache.txt
}

configured_as_asked || cmake -S . -B build -G Ninja "${options[@]}"
# Ninja itself: `cmake --build` added about 60 ms of its own to a build with nothing to do.
# CMAKE_BUILD_PARALLEL_LEVEL, which `cmake --build` reads, is still heeded.
ninja -C build ${CMAKE_BUILD_PARALLEL_LEVEL:+-j "$CMAKE_BUILD_PARALLEL_LEVEL"}
