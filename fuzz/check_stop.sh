#!/usr/bin/env bash
# Shows that the request fuzz target (service_request) stops its server and frees it before
# LeakSanitizer's check as the process ends, so that the check sees what the server let go; a fuzz
# run that ends clean proves nothing of that by itself. Two runs of a few seconds each, from the
# build in build-fuzz (scripts/test.sh makes it and runs this after the fuzz targets):
#   - the target built with 64 bytes planted that the server holds while it runs and loses as it
#     is freed, over its seed inputs: the check must report those 64 bytes and nothing
#     else. Left running, or stopped and not freed, the server would still hold them at the check.
#   - the target on one input too large to send, so that the process ends a moment after the
#     server has started, before it listens for SIGTERM: the stop must wait for it and end clean.
#
#   fuzz/check_stop.sh [-b build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
while getopts b: option; do
  case $option in
    b) build=$(cd "$OPTARG" && pwd) ;;
    *) exit 2 ;;
  esac
done
for name in service_request service_request_planted; do
  [ -x "$build/bin/fuzz_$name" ] || { echo "fuzz/check_stop.sh: no target $build/bin/fuzz_$name" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The check as the process ends is the sanitizer's own, whatever the caller's options.
export ASAN_OPTIONS=detect_leaks=1
failed=0
# Each run has a deadline: a server that never stops ends the run (exit 124) instead of the test command.

seeds=("$root"/fuzz/corpus/service_request/*)
status=0
TMPDIR=$work timeout 120 "$build/bin/fuzz_service_request_planted" "${seeds[@]}" >"$work/planted.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] &&
  grep -q 'SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)\.' "$work/planted.log"; then
  echo "fuzz stop check: the 64 bytes the server lost as it was freed are reported, and nothing else"
else
  echo "fuzz stop check: FAULT: the planted leak was not reported alone (exit $status):"
  grep -E 'ERROR|SUMMARY|Direct leak|Indirect leak|did not stop|interrupted|terminate' "$work/planted.log" | head -n 20 || true
  failed=1
fi

head -c $((256 * 1024 + 1)) /dev/zero >"$work/too-large"
status=0
TMPDIR=$work timeout 120 "$build/bin/fuzz_service_request" "$work/too-large" >"$work/early.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && ! grep -qE 'Sanitizer|did not stop' "$work/early.log"; then
  echo "fuzz stop check: a run that ends as its server starts stops it clean"
else
  echo "fuzz stop check: FAULT: a run that ends as its server starts did not stop clean (exit $status):"
  tail -n 20 "$work/early.log"
  failed=1
fi
exit "$failed"
