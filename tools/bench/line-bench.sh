#!/usr/bin/env bash
# The production-line benchmark: korvane-cli --watch with eight slots, each a simulated
# line at line rate (230400 baud, 8N2) on which a few units arrive in turn in their
# application firmware 1.02, and a 492 KiB image (503,808 bytes). Three runs: eight
# slots with a journal, eight without, one slot alone with a journal. Prints for each
# run and slot the units, units per hour (from one unit's start to the next one's, the
# simulated line's leave and absence included) and a unit's cycle from the slot's first
# answer to "take it off" beside its parts; then eight slots against one (goal: within
# 5 %) and the journal's cost (the step from "verified" to "finished" is the record).
#   tools/bench/line-bench.sh [BUILD_DIR] [--slots N] [--units N] [--size BYTES]
# BUILD_DIR defaults to build/ (configured like ./build.sh does if it is not yet).
# About four minutes a run with the defaults. Fails (status 1) only when a unit was not
# verified, never on a missed goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../lib/build-targets.sh
source "$root/tools/lib/build-targets.sh"
# shellcheck source=../lib/simulators.sh
source "$root/tools/lib/simulators.sh"

build_dir_argument "$@"
shift "$shifted"
slots=8
units=3
size=503808
while [ $# -gt 0 ]; do
  case $1 in
    --slots) slots=$2; shift 2 ;;
    --units) units=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

build_targets "$build" korvane-cli korvane-devsim
cli=$build/src/korvane-cli
devsim=$build/tools/devsim/korvane-devsim
simulators_setup line-bench

image=$work/x_Quendralovix_FIRMWARE_V1P05.bin
head -c "$size" /dev/urandom >"$image"
printf 'Quendralovix' | dd of="$image" bs=1 seek=5000 conv=notrunc status=none

# Each unit leaves 3 s after its restart into the new firmware; the line then stays
# empty for 10 s, longer than a slot needs to see a unit leave (two silent askings).
line_options=(--state app --version 1.02 --line-rate --c-interval 250 --leave-after 3000 --absent 10000)
for _ in $(seq 2 "$units"); do line_options+=(--next-unit app:1.02); done

# Every line of standard input after the wall-clock time it arrived at.
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# run NAME SLOTS JOURNAL(yes|no): the stamped events in $work/NAME.events
run() {
  local name=$1 count=$2 journal=$3 ports=() slot port cli_pid finished
  for slot in $(seq "$count"); do
    start_simulator "$work/$name-devsim-$slot.out" "$work/$name-devsim-$slot.log" "$devsim" "${line_options[@]}"
  done
  for slot in $(seq "$count"); do
    port=$(simulator_port "$work/$name-devsim-$slot.out")
    ports+=(--port "$port")
  done
  local extra=()
  [ "$journal" = yes ] && extra=(--journal "$work/$name.jsonl")
  "$cli" --watch "${ports[@]}" --file "$image" --json "${extra[@]}" > >(stamp >"$work/$name.events") \
    2>"$work/$name.err" &
  cli_pid=$!
  # Until every unit of every slot has finished.
  while :; do
    finished=$(grep -c '"event":"finished"' "$work/$name.events" 2>/dev/null || true)
    [ "${finished:-0}" -ge $((count * units)) ] && break
    kill -0 "$cli_pid" 2>/dev/null || { echo "korvane-cli ended early:" >&2; cat "$work/$name.err" >&2; exit 1; }
    sleep 0.5
  done
  kill -INT "$cli_pid"
  wait "$cli_pid" || { echo "$name: korvane-cli ended with status $?" >&2; cat "$work/$name.err" >&2; exit 1; }
  sleep 0.2
  stop_simulators
  if grep '"event":"finished"' "$work/$name.events" | grep -qv '"outcome":"verified"'; then
    echo "$name: a unit was not verified" >&2
    grep '"event":"finished"' "$work/$name.events" >&2
    exit 1
  fi
}

# The figures of one run's events: per slot, then the means over every unit as
# "name cycle journal_step" on the last line (for the comparisons).
figures() {
  awk -v name="$1" '
    function field(key,   at, rest) {
      if (!match($0, "\"" key "\":(\"[^\"]*\"|[-0-9.e+]+|null)")) return ""
      rest = substr($0, RSTART + length(key) + 3, RLENGTH - length(key) - 3)
      gsub(/"/, "", rest)
      return rest
    }
    {
      t = $1; event = field("event"); port = field("port"); unit = field("unit")
      if (unit == "") next
      k = port SUBSEP unit
      if (!(port in seen)) { seen[port] = 1; order[++ports] = port }
      if (unit + 0 > last[port]) last[port] = unit + 0
      if (event == "progress") lastProgress[k] = t
      else if (event == "finished") { at[k, event] = t; transfer[k] = field("transfer_seconds") }
      else if (!((k, event) in at)) at[k, event] = t
    }
    function span(k, from, to) { return ((k, from) in at && (k, to) in at) ? at[k, to] - at[k, from] : 0 }
    END {
      printf "%s\n%-22s %5s %8s %8s %8s %8s %8s %8s %8s %8s\n", name, "slot", "units", "units/h", "cycle",
             "ident.", "switch", "line", "after", "verify", "record"
      for (i = 1; i <= ports; ++i) {
        p = order[i]; n = last[p]; sum = 0; parts[1] = parts[2] = parts[3] = parts[4] = parts[5] = parts[6] = 0
        for (u = 1; u <= n; ++u) {
          k = p SUBSEP u
          cycle = span(k, "started", "finished"); sum += cycle
          parts[1] += span(k, "started", "file")
          parts[2] += span(k, "file", "bootloader")
          parts[3] += transfer[k]
          parts[4] += (k in lastProgress && (k, "verifying") in at) ? at[k, "verifying"] - lastProgress[k] : 0
          parts[5] += span(k, "verifying", "verified")
          parts[6] += span(k, "verified", "finished")
        }
        first = at[p SUBSEP 1, "started"]; lastStart = at[p SUBSEP n, "started"]
        perHour = n > 1 ? sprintf("%8.1f", 3600 * (n - 1) / (lastStart - first)) : "       -"
        printf "%-22s %5d %s %7.1fs %7.1fs %7.1fs %7.1fs %7.1fs %7.1fs %7.3fs\n", p, n, perHour, sum / n,
               parts[1] / n, parts[2] / n, parts[3] / n, parts[4] / n, parts[5] / n, parts[6] / n
        all += sum; allUnits += n; record += parts[6]
      }
      printf "%s %.3f %.4f\n", name, all / allUnits, record / allUnits
    }' "$work/$1.events"
}

echo "korvane-cli --watch, $units units a slot, ${size}-byte image at line rate, $(nproc) CPUs$([ ${#realtime[@]} -gt 0 ] && echo ", simulators at real-time priority")"
echo "cycle: from the slot's first answer to \"take it off\" (a look every 3 s: up to 3 s after a unit's arrival);"
echo "parts: identification and file check, switch into the bootloader (device restart and the program's pauses),"
echo "line time (the transfer), the program's pauses after it, verification (restart into the new firmware and"
echo "the asking pace), the journal record (verified to finished)"
run all-slots "$slots" yes
run without-journal "$slots" no
run one 1 yes
summary=()
for name in all-slots without-journal one; do
  figures "$name" >"$work/$name.figures"
  head -n -1 "$work/$name.figures"
  echo
  summary+=("$(tail -n 1 "$work/$name.figures")")
done
printf '%s\n' "${summary[@]}" | awk -v slots="$slots" '
  { cycle[$1] = $2; record[$1] = $3 }
  END {
    d = 100 * (cycle["all-slots"] - cycle["one"]) / cycle["one"]
    printf "%d slots against one: cycle %.1f s against %.1f s, %+.1f %% (goal within 5 %%)%s\n", slots,
           cycle["all-slots"], cycle["one"], d, (d <= 5 ? "" : "  (goal missed)")
    printf "journal: cycle %.1f s with, %.1f s without; the record step %.3f s with, %.3f s without\n",
           cycle["all-slots"], cycle["without-journal"], record["all-slots"], record["without-journal"]
  }'
