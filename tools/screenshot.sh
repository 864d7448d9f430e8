#!/usr/bin/env bash
# Takes screenshots of the program's window in a headless X server (Xvfb):
#   tools/screenshot.sh [BUILD_DIR] [OUT_DIR]
# writes OUT_DIR/window-en.png and OUT_DIR/window-de.png (English and German texts);
#   tools/screenshot.sh --windows [BUILD_DIR] [OUT_DIR]
# writes OUT_DIR/window-win.png: the Windows build's window under Wine (BUILD_DIR
# build-win, with its korvane-driver), in a Wine desktop that draws the window's frame.
set -euo pipefail
wine_tools=$(cd "$(dirname "$0")" && pwd)/wine

windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  shift
fi
out=${2:-docs}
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

# The driver starts the program, prints its window's place once the window is idle and
# keeps it open until it reads a line.
shoot_windows() {  # FILE
  KORVANE_WINE_DESKTOP=640x400 KORVANE_WINE_LOCALE=en_US.UTF-8 \
    xvfb-run -a -s "-screen 0 640x400x24 -dpi 96 -nolisten tcp" bash -c '
    prefix=$0 driver=$1 program=$2 file=$3
    trap "$4/korvane-wine --stop \"$prefix\"" EXIT
    coproc shown { "$4/korvane-wine" "$prefix" "$driver" show "Z:${program//\//\\}"; }
    read -r x y width height <&"${shown[0]}"
    geometry=${width}x${height}+${x}+${y}
    # Painted once two pictures in a row are the same.
    previous=
    for _ in $(seq 50); do
      current=$(import -window root -crop "$geometry" +repage rgb:- | md5sum)
      [ "$current" = "$previous" ] && break
      previous=$current
      sleep 0.2
    done
    import -window root -crop "$geometry" +repage -strip "$file"
    echo >&"${shown[1]}"
    wait "$shown_PID"' "$prefix" "$driver" "$program" "$1" "$wine_tools"
  echo "wrote $1"
}

if [ $windows -eq 1 ]; then
  build=$(realpath "${1:-build-win}")
  program=$build/src/Quendralovix-Korvane.exe
  driver=$build/tests/win32/korvane-driver.exe
  prefix=$build/wine-prefix-desktop
  for f in "$program" "$driver"; do
    [ -f "$f" ] || { echo "build the Windows program first: $f is missing" >&2; exit 1; }
  done
  shoot_windows "$out/window-win.png"
  exit 0
fi

program="${1:-build}/src/Quendralovix-Korvane"
[ -x "$program" ] || { echo "build the program first: $program is missing" >&2; exit 1; }
shoot en_US.UTF-8 "$out/window-en.png"
shoot de_DE.UTF-8 "$out/window-de.png"
