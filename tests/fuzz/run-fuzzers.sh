#!/usr/bin/env bash
# Runs every libFuzzer target of a build side by side for a bounded time, each on its
# seeds, and fails when one of them finds a crash, a leak or a hang.
#   tests/fuzz/run-fuzzers.sh BUILD_DIR [SECONDS]     (60 seconds unless told)
# Target fuzz_x starts from the seeds in tests/fuzz/corpus/fuzz_x/, which it only reads;
# the inputs it finds on top go to BUILD_DIR/fuzz/corpus/fuzz_x/ and a failing input to
# BUILD_DIR/fuzz/fuzz_x-crash-... (run the target on that file to see it again).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-60}

mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/tests/fuzz (build the target 'fuzzers' with Clang)" >&2
  exit 2
fi

pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds=$root/tests/fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "$name has no seeds: add a few meaningful inputs to tests/fuzz/corpus/$name/" >&2
    exit 2
  fi
  mkdir -p "$build/fuzz/corpus/$name"
  echo "Fuzzing $name for $seconds s"
  "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/$name-" "$build/fuzz/corpus/$name" "$seeds" >"$build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$name.log")
    echo "$name: no failure in ${runs:-?} runs, $(find "$build/fuzz/corpus/$name" -type f | wc -l) inputs in its corpus"
  else
    echo "$name FAILED; the end of its log ($build/fuzz/$name.log):" >&2
    tail -n 40 "$build/fuzz/$name.log" >&2
    status=1
  fi
done
exit $status
