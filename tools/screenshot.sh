#!/usr/bin/env bash
# Takes screenshots of the program's window in a headless X server (Xvfb):
#   tools/screenshot.sh [BUILD_DIR] [OUT_DIR]
# writes OUT_DIR/window-en.png and OUT_DIR/window-de.png (English and German texts).
set -euo pipefail
build=${1:-build}
out=${2:-docs}
program="$build/src/Quendralovix-Korvane"
[ -x "$program" ] || { echo "build the program first: $program is missing" >&2; exit 1; }
mkdir -p "$out"

shoot() {  # LANG FILE
  LANG=$1 LC_ALL= LANGUAGE= xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c '
    "$0" & pid=$!
    for _ in $(seq 50); do
      xwininfo -name "Quendralovix Korvane" >/dev/null 2>&1 && break
      sleep 0.1
    done
    sleep 0.5
    import -window "Quendralovix Korvane" "$1"
    kill $pid' "$program" "$2"
  echo "wrote $2"
}

shoot en_US.UTF-8 "$out/window-en.png"
shoot de_DE.UTF-8 "$out/window-de.png"
