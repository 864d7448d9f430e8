#!/usr/bin/env bash
# The line-noise ladder with more seeds than CI runs: builds the noise tests and the
# device simulator if needed, then runs, for every rung and seed, three rows of runs
# through the noisy relay, each on a fresh simulator with the same seed and image:
#   upload  the program's whole upload step (identification, bootloader, transfer)
#   ours    the program's YMODEM sender alone, on a receiver already asking for the image
#   sz      lrzsz's sz --ymodem alone, in the same place: the yardstick
# It prints one line per run and the table: fault rate x sender x runs x intact
# successes x reported failures (sz: a non-zero exit status) x wrong successes (success,
# but the device holds something else) x overruns x longest run, and the runs that sz got
# through and the program's sender did not. Fails (status 1) when a run of the program
# ended in a wrong success or went past its time bound, when the program's sender lost
# a run that sz got through for another reason than a step's ten tries all lost to the
# line (sz sends a block up to eleven times), or when it lost more than one run at one
# fault per 64 KiB.
#   --keep-logs DIR keeps every run's logs under DIR (see tests/noise/main.cpp).
#   tools/noise/noise-ladder.sh [BUILD_DIR] [--jobs N] [--seeds N] [--first-seed S]
#                               [--rates 65536,16384,4096,1024] [--reply-rate N]
#                               [--sz-seeds N] [--sz PATH]
#                               [--silence-bound S] [--run-bound S]
# BUILD_DIR defaults to build/ at the repository's root. 30 seeds per rung unless told,
# sz on all of them (360 runs: about an hour and a half in one process). --jobs N
# splits the seeds into N shares run side by side (each run mostly waits on the line's
# time-outs, so 6 jobs take about a fifth of the time on 2 cores) and merges their tables.
# CI runs 8 seeds, sz on the first 4.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"

build_dir_argument "$@"
shift "$shifted"

jobs=1
seeds=30
first=1
sz_seeds=
passed=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --first-seed) first=$2; shift 2 ;;
    --sz-seeds) sz_seeds=$2; shift 2 ;;
    *) passed+=("$1"); shift ;;
  esac
done
if [ -z "$sz_seeds" ]; then sz_seeds=$seeds; fi

build_targets "$build" noise_tests korvane-devsim
tests=$build/tests/noise_tests

if [ "$jobs" -le 1 ]; then
  exec "$tests" --gtest_filter='NoiseLadder.*' --seeds "$seeds" --first-seed "$first" --sz-seeds "$sz_seeds" \
    --beside-sz "${passed[@]}"
fi

# Shares of the seeds, run side by side; sz on the same seeds as in one process.
# Under the build directory: a cleaner of /tmp must not take the shares' logs midway.
out=$(mktemp -d "$build/noise-ladder.XXXXXX")
trap 'rm -rf "$out"' EXIT
pids=()
share=$(((seeds + jobs - 1) / jobs))
for ((start = first; start < first + seeds; start += share)); do
  count=$((first + seeds - start < share ? first + seeds - start : share))
  sz_count=$((first + sz_seeds - start))
  sz_count=$((sz_count < 0 ? 0 : (sz_count > count ? count : sz_count)))
  "$tests" --gtest_filter='NoiseLadder.*' --seeds "$count" --first-seed "$start" --sz-seeds "$sz_count" \
    --beside-sz "${passed[@]}" >"$out/$start.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# The per-run lines, then the shares' tables merged into one. A share of the seeds runs
# every sender on them, so each share judges its runs beside sz.
grep -h '^1 / ' "$out"/*.log | sort -s -t, -k1,1 -k2,2V || true
grep -h -E '^\[  FAILED  \]|Failure|Expected|Which is|at one fault|^sz got through' "$out"/*.log || true
awk -F' [|] ' '
  /^\| 1 \/ / {
    rate = substr($1, 3); key = rate SUBSEP $2
    if (!(key in runs)) { order[++n] = key }
    runs[key] += $3; intact[key] += $4; failed[key] += $5; wrong[key] += $6; over[key] += $7
    longest = $8; sub(/ s \|$/, "", longest); if (longest + 0 > most[key] + 0) most[key] = longest
  }
  END {
    print "\n| fault rate | sender | runs | intact successes | reported failures | wrong successes | overran time bound | longest run |"
    print "|---|---|---|---|---|---|---|---|"
    bad = 0
    for (i = 1; i <= n; ++i) {
      split(order[i], part, SUBSEP)
      printf "| %s | %s | %d | %d | %d | %d | %d | %.1f s |\n", part[1], part[2], runs[order[i]], intact[order[i]], \
        failed[order[i]], wrong[order[i]], over[order[i]], most[order[i]]
      if (part[2] != "sz" && (wrong[order[i]] > 0 || over[order[i]] > 0)) bad = 1
      if (part[2] == "ours" && part[1] == "1 / 64 KiB" && runs[order[i]] - intact[order[i]] > 1) {
        printf "at 1 / 64 KiB the sender lost %d runs\n", runs[order[i]] - intact[order[i]]; bad = 1
      }
    }
    exit bad
  }' "$out"/*.log || status=1
exit "$status"
