#!/usr/bin/env bash
# The line-noise ladder with more seeds than CI runs: builds the noise tests and the
# device simulator if needed, then runs whole uploads through the noisy relay and prints
# one line per run and the table (fault rate x runs x intact successes x reported
# failures x wrong successes x overruns x longest run). Fails (status 1) when a run ended
# in a wrong success or went past its time bound.
#   tools/noise/noise-ladder.sh [BUILD_DIR] [--seeds N] [--first-seed S]
#                               [--rates 65536,16384,4096,1024] [--reply-rate N]
#                               [--silence-bound S] [--run-bound S]
# BUILD_DIR defaults to build/ at the repository's root. 30 seeds per rung unless told
# (120 uploads, about a quarter of an hour); CI runs 8.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"

build=$root/build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi

build_targets "$build" noise_tests korvane-devsim

seeds=(--seeds 30)
for argument in "$@"; do
  if [ "$argument" = --seeds ]; then seeds=(); fi
done
exec "$build/tests/noise_tests" --gtest_filter='NoiseLadder.*' "${seeds[@]}" "$@"
