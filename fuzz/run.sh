#!/usr/bin/env bash
# Runs the fuzz targets built in build-fuzz (scripts/test.sh builds them): each for the given
# number of seconds, several at once, starting from its seed corpus in fuzz/corpus/<target>.
# New inputs, crashing inputs and each target's log go to <build>/runs/<target>/; the seed corpus
# is only read. Fails when any target finds a fault.
#
#   fuzz/run.sh [-t seconds] [-j parallel runs] [-b build folder] [target ...]
#   fuzz/run.sh -t 3600 export_check      # one target for an hour
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=15
jobs=4
build=$root/build-fuzz
while getopts t:j:b: option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi
for name in "${targets[@]}"; do
  [ -x "$build/bin/fuzz_$name" ] || { echo "fuzz/run.sh: no target $build/bin/fuzz_$name" >&2; exit 2; }
done

run_one() {
  local name=$1 work=$2/runs/$1
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/tmp"
  # -timeout: one input taking this long is a fault in itself (a parser that is not linear).
  if TMPDIR=$work/tmp "$2/bin/fuzz_$name" -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$4/fuzz/corpus/$name" >"$work/log" 2>&1; then
    echo "fuzz $name: clean, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs in $3 s"
  else
    echo "fuzz $name: FAULT (log and input in $work)"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$work/log" | head -n 20
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$root"
