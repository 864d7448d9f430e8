#!/usr/bin/env bash
# The YMODEM benchmark: builds the benchmark and the device simulator if needed, then
# sends a 64 KiB and a 492 KiB image at line rate with the program's sender and with
# lrzsz's sz, and prints the table and the goals (about two minutes; with --remote
# about half a minute a run).
#   tools/bench/ymodem-bench.sh [BUILD_DIR] [options of korvane-ymodem-bench]
# BUILD_DIR defaults to build/ at the repository's root; a new one is configured like
# ./build.sh does (RelWithDebInfo). `tools/bench/ymodem-bench.sh build --help` lists
# the options (--runs N, --sizes, --ack-delays, --realtime-simulator, ...). Run as
# root, the simulator runs at real-time priority. With --remote only the program's
# sender runs, on a remote port: ser2net (apt-get install ser2net) serves the
# simulator on 127.0.0.1 with RFC 2217, and the TCP segments are counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"

build_dir_argument "$@"
shift "$shifted"

build_targets "$build" korvane-ymodem-bench korvane-devsim

command -v sz >/dev/null || command -v lsz >/dev/null ||
  echo "note: lrzsz is not installed (apt-get install lrzsz); only the program's sender is measured" >&2
# A UART sends what it holds at line rate, whatever else the machine is doing; the
# simulator stands in for one only when the scheduler cannot hold it back.
realtime=()
if [ "$(id -u)" -eq 0 ]; then realtime=(--realtime-simulator); fi
exec "$build/tools/bench/korvane-ymodem-bench" "${realtime[@]}" "$@"
