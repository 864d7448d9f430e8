#!/usr/bin/env bash
# The YMODEM sender of the Windows build, timed under Wine: the cross-built
# korvane-win-sender-bench sends a 64 KiB and a 492 KiB image through Wine's serial
# driver on COM7, a pseudo-terminal with the native simulator behind it in its line-rate
# mode (230400 baud, 8N2), and the table shows what the simulator measured of the data
# phase, as tools/bench/ymodem-bench.sh does for the Linux build.
#   tools/bench/win32-bench.sh [--runs N] [--sizes BYTES,...] [BUILD_WIN [BUILD]]
# BUILD_WIN defaults to build-win (./build.sh windows makes it), BUILD to build. Run as
# root, the simulator runs at real-time priority.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"

runs=3
sizes=65536,503808
while [ $# -ge 2 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) break ;;
  esac
done
build_win=$(realpath -m "${1:-$root/build-win}")
build=$(realpath -m "${2:-$root/build}")
[ -f "$build_win/CMakeCache.txt" ] || { echo "no Windows build in $build_win: run ./build.sh windows" >&2; exit 2; }
build_targets "$build" korvane-devsim
cmake --build "$build_win" --target korvane-win-sender-bench >/dev/null

bench=$build_win/tools/bench/win32/korvane-win-sender-bench.exe
prefix=$build_win/wine-prefix
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-winbench-XXXXXX")
trap '"$root/tools/wine/korvane-wine" --stop "$prefix"; rm -rf "$work"' EXIT

# A UART sends what it holds at line rate, whatever else the machine is doing; the
# simulator stands in for one only when the scheduler cannot hold it back.
devsim=$build/tools/devsim/korvane-devsim
if [ "$(id -u)" -eq 0 ]; then
  printf '#!/bin/sh\nexec chrt -f 1 "%s" "$@"\n' "$devsim" >"$work/devsim"
  chmod +x "$work/devsim"
  devsim=$work/devsim
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*\\b$1=\\([0-9.]*\\).*/\\1/p" "$2"; }

# The goal: the sender keeps the line at least this busy on every row.
goal=0.90
lowest=

printf '%-8s %10s %10s %10s %8s %10s %9s\n' image "wire bytes" capacity measured effic. "CPU" "CPU/wall"
for size in ${sizes//,/ }; do
  : >"$work/measured" && : >"$work/cpu" && : >"$work/wall"
  for run in $(seq "$runs"); do
    head -c "$size" /dev/urandom >"$work/image.bin"
    rm -f "$work/saved.bin" "$work/stats.txt"
    "$root/tools/wine/with-simulated-ports" "$prefix" "$devsim" \
      --com "7 --state bootloader --line-rate --c-interval 200 --save $work/saved.bin --stats $work/stats.txt" \
      -- "$bench" COM7 "Z:${work//\//\\}\\image.bin" >"$work/out.txt"
    if ! grep -q '^result=0 ' "$work/out.txt" || ! cmp -s "$work/saved.bin" "$work/image.bin"; then
      echo "run $run of $size bytes failed: $(cat "$work/out.txt")" >&2
      exit 1
    fi
    bytes=$(field bytes "$work/stats.txt")
    awk -v ns="$(field data_ns "$work/stats.txt")" 'BEGIN { print ns / 1e9 }' >>"$work/measured"
    field cpu_s "$work/out.txt" >>"$work/cpu"
    field sender_s "$work/out.txt" >>"$work/wall"
  done
  measured=$(median <"$work/measured")
  cpu=$(median <"$work/cpu")
  wall=$(median <"$work/wall")
  awk -v size="$size" -v bytes="$bytes" -v measured="$measured" -v cpu="$cpu" -v wall="$wall" 'BEGIN {
    capacity = bytes * 11 / 230400
    printf "%-8s %10d %8.3f s %8.3f s %8.3f %8.3f s %8.1f %%\n", (size / 1024) " KiB", bytes, capacity, measured,
           capacity / measured, cpu, 100 * cpu / wall }'
  efficiency=$(awk -v bytes="$bytes" -v measured="$measured" 'BEGIN { printf "%.3f", bytes * 11 / 230400 / measured }')
  if [ -z "$lowest" ] || awk -v a="$efficiency" -v b="$lowest" 'BEGIN { exit !(a < b) }'; then lowest=$efficiency; fi
done
echo "medians of $runs runs; measured: the data phase as the simulator timed it, first data byte to the EOT's ACK;"
echo "CPU: the sending thread's user + system time in Windows terms, which under Wine leaves out the Wine server's part."
verdict=$(awk -v lowest="$lowest" -v goal="$goal" 'BEGIN { print (lowest >= goal) ? "PASS" : "MISS" }')
echo
echo "Goal:"
echo "  $verdict  efficiency at least $goal on every row (lowest $lowest)"
