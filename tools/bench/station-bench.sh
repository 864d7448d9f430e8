#!/usr/bin/env bash
# The station benchmark: eight simulated devices at line rate (230400 baud, 8N2) in
# their bootloader, programmed at once by one korvane-cli with a 492 KiB image (503,808
# bytes, the whole flash). Prints each device's data-phase efficiency and the whole
# command's wall and CPU time (its own and its runs'). About a minute.
#   tools/bench/station-bench.sh [BUILD_DIR] [--devices N] [--runs N]
# BUILD_DIR defaults to build/ at the repository's root (configured like ./build.sh
# does if it is not yet). Run as root, the simulators run at real-time priority, as a
# UART sends at line rate whatever else the machine does. Fails (status 1) only when a
# device was not programmed, never on a missed goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"
# shellcheck source=../lib/simulators.sh
source "$root/tools/lib/simulators.sh"

build_dir_argument "$@"
shift "$shifted"
devices=8
runs=1
while [ $# -gt 0 ]; do
  case $1 in
    --devices) devices=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

build_targets "$build" korvane-cli korvane-devsim
cli=$build/src/korvane-cli
devsim=$build/tools/devsim/korvane-devsim
simulators_setup station-bench

# An image of the whole flash with the device's marker inside, named for a version the
# bootloader takes.
image=$work/x_Quendralovix_FIRMWARE_V1P05.bin
head -c 503808 /dev/urandom >"$image"
printf 'Quendralovix' | dd of="$image" bs=1 seek=5000 conv=notrunc status=none

echo "korvane-cli, $devices devices at line rate at once, 503,808-byte image, $(nproc) CPUs$([ ${#realtime[@]} -gt 0 ] && echo ", simulators at real-time priority")"
printf '%-4s %-6s %-12s %10s %10s %10s %7s\n' run device port "wire bytes" capacity measured effic.
for run in $(seq "$runs"); do
  ports=()
  for device in $(seq "$devices"); do
    start_simulator "$work/devsim-$device.out" "$work/devsim-$device.log" "$devsim" --state bootloader --line-rate \
      --c-interval 250 --stats "$work/stats-$device" --save "$work/received-$device.bin"
  done
  for device in $(seq "$devices"); do
    port=$(simulator_port "$work/devsim-$device.out")
    ports+=(--port "$port")
    echo "$port" >"$work/port-$device"
  done

  # bash's time counts the CPU of the processes korvane-cli waited for: its runs.
  TIMEFORMAT='%R %U %S'
  status=0
  { time "$cli" "${ports[@]}" --file "$image" >"$work/cli.out" 2>"$work/cli.err"; } 2>"$work/time" || status=$?
  if [ $status -ne 0 ]; then
    echo "korvane-cli ended with status $status:" >&2
    cat "$work/cli.out" "$work/cli.err" >&2
    exit 1
  fi
  for device in $(seq "$devices"); do
    if ! cmp -s "$image" "$work/received-$device.bin"; then
      echo "device $device did not receive the image" >&2
      exit 1
    fi
    # bytes=... blocks=... start_ns=... end_ns=... data_ns=...: capacity is the time the
    # bytes need on the line (11 bits a byte at 230400 baud).
    tr ' ' '\n' <"$work/stats-$device" | awk -F= -v run="$run" -v device="$device" -v port="$(cat "$work/port-$device")" '
      { v[$1] = $2 }
      END {
        capacity = v["bytes"] * 11 / 230400; measured = v["data_ns"] / 1e9
        efficiency = capacity / measured
        missed = (efficiency >= 0.95) ? "" : "  (goal 0.95 missed)"
        printf "%-4s %-6s %-12s %10d %9.3fs %9.3fs %7.3f%s\n", run, device, port, v["bytes"], capacity, measured,
               efficiency, missed
      }'
  done
  read -r wall user kernel <"$work/time"
  awk -v run="$run" -v wall="$wall" -v user="$user" -v kernel="$kernel" 'BEGIN {
    printf "run %s: korvane-cli wall %.1f s, CPU %.2f s (user %.2f s, system %.2f s), %.1f %% of one CPU over the wall time\n",
           run, wall, user + kernel, user, kernel, 100 * (user + kernel) / wall }'

  stop_simulators
done
