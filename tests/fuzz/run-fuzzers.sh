#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a bounded time each, on its seeds, as many
# side by side as there are CPUs (each gets a whole one for its time), and fails when one
# of them finds a crash, a leak or a hang.
#   tests/fuzz/run-fuzzers.sh BUILD_DIR [SECONDS [AT_ONCE]]     (60 seconds unless told)
# Target fuzz_x starts from the seeds in tests/fuzz/corpus/fuzz_x/, which it only reads;
# the inputs it finds on top go to BUILD_DIR/fuzz/corpus/fuzz_x/ and a failing input to
# BUILD_DIR/fuzz/fuzz_x-crash-... (run the target on that file to see it again).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR [SECONDS [AT_ONCE]]}
seconds=${2:-60}
at_once=${3:-$(nproc)}

mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/tests/fuzz (build the target 'fuzzers' with Clang)" >&2
  exit 2
fi

for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ ! -d "$root/tests/fuzz/corpus/$name" ]; then
    echo "$name has no seeds: add a few meaningful inputs to tests/fuzz/corpus/$name/" >&2
    exit 2
  fi
done

fuzz() {  # fuzz TARGET: runs it and says how it went
  local target=$1 name runs
  name=$(basename "$target")
  mkdir -p "$build/fuzz/corpus/$name"
  echo "Fuzzing $name for $seconds s"
  if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" \
    "$build/fuzz/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$build/fuzz/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$name.log")
    echo "$name: no failure in ${runs:-?} runs, $(find "$build/fuzz/corpus/$name" -type f | wc -l) inputs in its corpus"
  else
    echo "$name FAILED; the end of its log ($build/fuzz/$name.log):" >&2
    tail -n 40 "$build/fuzz/$name.log" >&2
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
