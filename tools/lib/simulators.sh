# Sourced by the benchmark scripts that run device simulators on pseudo-terminals.
#   simulators_setup NAME  makes $work, a new folder for the run's files, removed at the
#                          script's end with every simulator still running; sets
#                          realtime to the words that run a simulator at real-time
#                          priority where that can be had (root, with chrt): a UART sends
#                          what it holds at line rate whatever else the machine does, and
#                          the simulator stands in for one only when the scheduler cannot
#                          hold it back.
#   start_simulator OUT LOG COMMAND...  a simulator in the background (its standard output
#                          to OUT, its diagnostics to LOG), stopped by stop_simulators.
#   simulator_port OUT     the terminal a simulator named as its first line; the script
#                          ends (status 1) when none comes within five seconds.
#   stop_simulators        stops every simulator started so far.
simulators=()
realtime=()

simulators_setup() {  # simulators_setup NAME
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-$1-XXXXXX")
  if [ "$(id -u)" -eq 0 ] && command -v chrt >/dev/null; then realtime=(chrt -f 1); fi
  trap 'stop_simulators; rm -rf "$work"' EXIT
}

start_simulator() {  # start_simulator OUT LOG COMMAND...
  local out=$1 log=$2
  shift 2
  "${realtime[@]}" "$@" >"$out" 2>"$log" &
  simulators+=($!)
}

simulator_port() {  # simulator_port OUT
  local port=
  for _ in $(seq 100); do
    port=$(head -n 1 "$1" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the simulator of $1 named no terminal" >&2; exit 1; }
  echo "$port"
}

stop_simulators() {
  local pid
  for pid in "${simulators[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${simulators[@]}"; do wait "$pid" 2>/dev/null || true; done
  simulators=()
}
