#!/usr/bin/env bash
# A start of scripts/run.sh with nothing changed goes straight to the program, and a fresh checkout
# installs the interface's packages once: install-deps.sh and the build's own rule install them
# through one check of the lock file, build/ is configured only when it is not configured with
# run.sh's options, and the build's web rules build the interface only when one of its inputs
# changed. A changed source or lock file is still built or installed again.
# Usage: quick_start_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build_dir="$2"

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAILED $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

# A copy of the scripts and the build's web rules in a stand-in tree, with stand-ins that say every
# package is installed (Mesa new enough) and record each npm, apt-get and cmake call. npm ci leaves
# the record of its install behind and the interface's build its files, as npm does.
tree="$T/tree"
mkdir -p "$tree/scripts" "$tree/cmake" "$tree/web/app/src" "$T/bin"
cp "$source_dir/scripts/install-deps.sh" "$source_dir/scripts/web-packages.sh" "$source_dir/scripts/build-for-run.sh" \
  "$tree/scripts/"
cp "$source_dir/cmake/web_build.cmake" "$source_dir/cmake/web_inputs.cmake" "$source_dir/cmake/source_globs.cmake" \
  "$tree/cmake/"
echo '{}' >"$tree/web/package-lock.json"
echo '{}' >"$tree/web/package.json"
echo 'export {};' >"$tree/web/app/src/main.ts"
mkdir -p "$tree/src/core"
echo 'int a;' >"$tree/src/core/a.cpp"
cat >"$T/bin/dpkg-query" <<'SH'
#!/bin/sh
for a; do case "$a" in -*) ;; *) echo "$a installed 25.0.7-2";; esac; done
SH
cat >"$T/bin/apt-get" <<'SH'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
SH
cat >"$T/bin/npm" <<'SH'
#!/bin/sh
echo "npm $*" >>"$CALLS"
case "$1" in
  ci) mkdir -p node_modules && touch node_modules/.package-lock.json ;;
  run) mkdir -p app/dist mcp/dist && touch app/dist/index.html mcp/dist/mirvane-mcp.mjs mcp/dist/mirvane.mcpb ;;
esac
SH
printf '#!/bin/sh\n' >"$T/bin/node"
chmod +x "$T/bin/"*
export CALLS="$T/calls"
stubbed() { PATH="$T/bin:$PATH" "$@"; }
calls() { if [ -s "$CALLS" ]; then paste -s -d '|' "$CALLS"; fi; }

install() {
  : >"$CALLS"
  (cd "$tree" && stubbed bash scripts/install-deps.sh) >/dev/null 2>&1 || echo "install-deps.sh failed" >>"$CALLS"
  calls
}
check "a first start installs the packages" "npm ci --no-audit --no-fund" "$(install)"
check "a start with nothing changed installs nothing" "" "$(install)"
touch -d '-1 minute' "$tree/web/node_modules/.package-lock.json"; touch "$tree/web/package-lock.json"
check "a changed lock file installs them again" "npm ci --no-audit --no-fund" "$(install)"
check "and only once" "" "$(install)"

# The build's web rules and its glob of the back end's sources, in a project of their own over the
# stand-in tree, after install-deps.sh has installed the packages as on a fresh machine. Ninja has
# never run the install rule there. A stand-in compile of each source records its name.
if command -v ninja >/dev/null; then
  cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(web_rules NONE)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(MIRVANE_WEB_DIST ${CMAKE_SOURCE_DIR}/web/app/dist)
set(MIRVANE_WEB_STAMP ${CMAKE_BINARY_DIR}/web-built.stamp)
include(cmake/web_build.cmake)
include(cmake/source_globs.cmake)
mirvane_glob(SOURCES RECURSE ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(objects "")
foreach(source ${SOURCES})
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.o
      COMMAND sh -c "echo compile ${name} >>\"$CALLS\"" COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/${name}.o
      DEPENDS ${source} VERBATIM)
  list(APPEND objects ${CMAKE_BINARY_DIR}/${name}.o)
endforeach()
add_custom_target(code ALL DEPENDS ${objects})
CMAKE
  build() {  # the npm calls of one build, or why it failed
    : >"$CALLS"
    stubbed ninja -C "$T/web-build" >"$T/ninja.log" 2>&1 || echo "the build failed: $(cat "$T/ninja.log")" >>"$CALLS"
    # A file changed right after the build could carry the same coarse kernel time as the build's
    # last output and look older; let the clock move on before the test changes anything.
    sleep 0.02
    calls
  }
  said() { grep -v '^ninja: Entering directory' "$T/ninja.log"; }
  if stubbed cmake -S "$tree" -B "$T/web-build" -G Ninja >"$T/configure.log" 2>&1; then
    check "a first build does not install the packages again" "compile a.cpp|npm run build --silent" \
      "$(build | tr '|' '\n' | sort | paste -s -d '|')"
    check "a build with nothing changed runs nothing" "" "$(build)"
    # Not even a check of the globbed folders: ninja's whole answer is that it has nothing to do.
    check "and runs no step at all" "ninja: no work to do." "$(said)"
    touch "$tree/web/app/src/main.ts"
    check "a changed source of the interface builds it again" "npm run build --silent" "$(build)"
    mkdir "$tree/web/app/src/screens" && echo 'export {};' >"$tree/web/app/src/screens/new.ts"
    check "an added source of the interface builds it again" "npm run build --silent" "$(build)"
    rm "$tree/web/app/src/screens/new.ts"
    check "a removed one too" "npm run build --silent" "$(build)"
    touch "$tree/src/core/a.cpp"
    check "a changed source of the back end is compiled again" "compile a.cpp" "$(build)"
    echo 'int b;' >"$tree/src/core/b.cpp"
    check "an added one is compiled" "compile b.cpp" "$(build)"
    mkdir "$tree/src/media" && echo 'int c;' >"$tree/src/media/c.cpp"
    check "and one in a new folder" "compile c.cpp" "$(build)"
    check "after which nothing changed runs nothing again" "ninja: no work to do." "$(build; said)"
    touch -d '-1 minute' "$tree/web/node_modules/.package-lock.json"; touch "$tree/web/package-lock.json"
    check "a changed lock file installs and builds again" "npm ci --no-audit --no-fund|npm run build --silent" "$(build)"
    test -f "$T/web-build/bin/resources/mcp/mirvane.mcpb"; check "the extension is copied beside the program" 0 $?
  else
    check "the web rules configure" "" "$(cat "$T/configure.log")"
  fi
else
  echo "skipped the web rules: no ninja"
fi

# scripts/build-for-run.sh with a stand-in cmake that writes what a configure writes, and a
# stand-in ninja; each records that it ran.
cat >"$T/bin/ninja" <<'SH'
#!/bin/sh
echo build >>"$CALLS"
SH
cat >"$T/bin/cmake" <<'SH'
#!/usr/bin/env bash
echo configure >>"$CALLS"
mkdir -p build && touch build/build.ninja
{
  echo '# This is the CMakeCache file.'
  echo 'CMAKE_GENERATOR:INTERNAL=Ninja'
  echo 'MIRVANE_BUILD_WEB:BOOL=ON'
  for a; do case "$a" in -D*=*) n="${a#-D}"; echo "${n%%=*}:STRING=${n#*=}";; esac; done
} >build/CMakeCache.txt
SH
chmod +x "$T/bin/cmake" "$T/bin/ninja"
start() {  # start ORIGIN: what build-for-run.sh ran
  : >"$CALLS"
  (cd "$tree" && stubbed bash scripts/build-for-run.sh "$1") >/dev/null 2>&1 || echo "build-for-run.sh failed" >>"$CALLS"
  calls
}
check "a first start configures the build" "configure|build" "$(start http://127.0.0.1:8740)"
check "a later start only builds" "build" "$(start http://127.0.0.1:8740)"
check "another address configures again" "configure|build" "$(start http://127.0.0.1:8750)"
sed -i 's/^MIRVANE_BUILD_TESTS:STRING=OFF$/MIRVANE_BUILD_TESTS:BOOL=ON/' "$tree/build/CMakeCache.txt"
check "a folder configured by hand with other options is configured again" "configure|build" "$(start http://127.0.0.1:8750)"
rm "$tree/build/build.ninja"
check "a folder whose configure did not finish is configured again" "configure|build" "$(start http://127.0.0.1:8750)"

# The whole build, not only the stand-in's rules, has no step that runs on every build.
check "the build has no check of globbed folders" "" "$(grep -l -e VerifyGlobs -e 'Re-checking globbed' "$build_dir/build.ninja")"

# The web rules of a build that has already built the interface have nothing to do.
if [ -f "$build_dir/web-built.stamp" ] && command -v ninja >/dev/null; then
  ran="$(ninja -n -C "$build_dir" web mcp_resources ffmpeg_links 2>&1)"
  check "a built interface is not built again" "" "$(grep -E "Building the web interface|Installing the web interface|Copying" <<<"$ran")"
else
  echo "skipped the build rule: this build has not built the interface"
fi
[ "$failures" -eq 0 ]
