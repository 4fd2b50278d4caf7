#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test: the back end's tests and
# the window stories through CTest, the interface's through Vitest, then the fuzz targets for a
# short while each. Tests that need a display, a D-Bus session or a keyring start them themselves
# (see tests/support). Ends with how long each phase took.
#
# The one build of the program, its tests and the account service is made with AddressSanitizer,
# UndefinedBehaviorSanitizer and the C++ library's own checks of indexes and ranges: every back-end
# test runs once, under them, and the window stories drive that same program. A second, plain build
# would double the compile time, which is most of what a small machine spends here.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
phase_started=$SECONDS
phase_name=""
# CPU seconds (user + system) of every finished child so far, from the shell's own `times`, which
# must run in this shell (a subshell counts only its own children) and so writes to a file.
times_file=$(mktemp)
children_cpu() {
  times > "$times_file"
  cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$times_file")
}
phase_cpu_started=0
phase() {
  local cpu
  children_cpu
  if [ -n "$phase_name" ]; then
    phases+=("$(printf '%-28s %6d s %8d CPU-s' "$phase_name" $((SECONDS - phase_started)) $((cpu - phase_cpu_started)))")
  fi
  phase_name=$1
  phase_started=$SECONDS
  phase_cpu_started=$cpu
}
report() {
  local status=$?
  phase ""
  echo
  local cpu
  children_cpu
  rm -f "$times_file"
  echo "Time per phase (${SECONDS} s and ${cpu} CPU-s in all, $(nproc) cores):"
  printf '  %s\n' "${phases[@]}"
  [ "$status" -eq 0 ] || echo "The test command failed (exit $status)."
}
trap report EXIT

phase "install"
scripts/install-deps.sh

phase "build"
source scripts/test-build-options.sh
# Files compiled in groups (cmake/unity_groups.cmake): a full build from nothing, as here, takes
# well under half the CPU time that way.
cmake -S . -B build-test "${test_build_options[@]}" "${sanitized_build_options[@]}" -DMIRVANE_UNITY_BUILD=ON
# Everything, the account service included: the window stories run it beside the program.
cmake --build build-test

# Vitest and the fuzz targets' build need nothing of CTest's, and CTest leaves processors idle
# while its tests wait (the window stories run one at a time; many tests wait on servers and
# clocks). On a small machine, where that idle time is most of an hour, they run beside it at a
# lower priority, so that CTest's tests (the window stories above all) keep first call on the
# processors; their output follows CTest's, and each one's wall and CPU time are printed with the
# phases. On a larger machine they run after CTest: all three at once there loaded eight cores to
# three times their number, and a window story's wait for a poster outlasted its guard.
beside=$(mktemp -d)
run_beside() {  # name, command (a line for bash)
  local name=$1 command=$2
  (
    set +e
    nice -n 5 bash -c "$command" > "$beside/$name.log" 2>&1
    echo $? > "$beside/$name.status"
    echo $SECONDS > "$beside/$name.end"
    times > "$beside/$name.times"
  ) &
}
# Prints the output of one job run beside CTest and notes its times as a phase; answers its status.
finish_beside() {  # name, started at (SECONDS)
  local name=$1 started=$2 status cpu
  cat "$beside/$name.log"
  status=$(cat "$beside/$name.status")
  cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$beside/$name.times")
  phases+=("$(printf '%-28s %6d s %8d CPU-s' "$name (beside)" $(($(cat "$beside/$name.end") - started)) "$cpu")")
  return "$status"
}
vitest_command='cd web && exec npx vitest run'
# The fuzz targets (fuzz/), built with clang and libFuzzer.
fuzz_build_command='cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMIRVANE_UNITY_BUILD=ON &&
  cmake --build build-fuzz'
side_by_side=false
[ "$(nproc)" -le 4 ] && side_by_side=true

phase "ctest (back end, stories)"
beside_started=$SECONDS
if $side_by_side; then
  run_beside vitest "$vitest_command"
  run_beside "fuzz build" "$fuzz_build_command"
fi
# The window stories hold half the test slots each (tests/shell/CMakeLists.txt), so that the
# tests beside them cannot starve their web view.
ctest_status=0
(cd build-test && ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" \
  ctest --output-on-failure --timeout 1800 -j "$(nproc)") || ctest_status=$?

if $side_by_side; then
  phase "wait for vitest, fuzz build"
  wait
  vitest_status=0
  finish_beside vitest "$beside_started" || vitest_status=$?
  fuzz_build_status=0
  finish_beside "fuzz build" "$beside_started" || fuzz_build_status=$?
  rm -rf "$beside"
  [ "$ctest_status" -eq 0 ] || exit "$ctest_status"
  [ "$vitest_status" -eq 0 ] || exit "$vitest_status"
  [ "$fuzz_build_status" -eq 0 ] || exit "$fuzz_build_status"
else
  rm -rf "$beside"
  [ "$ctest_status" -eq 0 ] || exit "$ctest_status"
  phase "vitest"
  bash -c "$vitest_command"
  phase "fuzz build"
  bash -c "$fuzz_build_command"
fi

phase "fuzz run"
# 15 seconds each from their seed corpora; fuzz/run.sh runs them for longer.
fuzz/run.sh -t 15 -j "$(nproc)"
# That the request target stops and frees its server before the leak check at its end: seconds.
fuzz/check_stop.sh
