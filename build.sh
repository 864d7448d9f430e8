#!/usr/bin/env bash
# Builds Quendralovix Korvane on Debian 12, installing what is missing first.
#   ./build.sh run    build and start the program
#   ./build.sh test   build and run the whole test suite (also sanitizer builds and the
#                     Windows build's tests under Wine)
#   ./build.sh package  the Debian package and the Windows zip, in dist/
#   ./build.sh windows  cross-build for 64-bit Windows into build-win (mingw-w64)
#   ./build.sh deps   only install the packages
# Run as root or with sudo (packages and the German locale for the tests).
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
          lrzsz ser2net socat locales xvfb xauth x11-utils imagemagick fonts-dejavu-core clang-format clang-tidy
          lintian clang-14 libclang-rt-14-dev nlohmann-json3-dev libssl-dev)
# The Windows build: the -posix compilers (std::thread), GoogleTest's sources, ImageMagick
# for the icon, Wine for the tests.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools googletest nlohmann-json3-dev imagemagick wine
                  wine64)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {  # install_packages PACKAGE...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# The language tests need a German locale next to the C one; the tests under Wine run
# in an English UTF-8 one, so that Wine can hand non-ASCII file names to the system.
test_locales() {
  local locale
  for locale in de_DE en_US; do
    if ! locale -a 2>/dev/null | grep -qi "^${locale}\.utf-\?8$"; then
      as_root sed -i "s/^# *${locale}.UTF-8 UTF-8/${locale}.UTF-8 UTF-8/" /etc/locale.gen
      as_root locale-gen >/dev/null
    fi
  done
}

jobs=$(nproc)

configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON "$@" >/dev/null
}

build() {  # build DIR [cmake options...]
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# The tracked sources, or outside a git checkout (a release archive, a checkout that
# git refuses as another user's) every matching file but those of build trees (any
# folder with a CMakeCache.txt), of the packages in dist/ and of git's own folder.
sources() {  # sources PATTERN...
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files "$@"
  else
    local args=()
    for p in "$@"; do args+=(-o -path "./$p"); done
    find . \( -type d \( -name .git -o -path ./dist -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \) \
      -o -type f \( -false "${args[@]}" \) -print | sed 's|^\./||'
  fi
}

# Formatting, the thread-locals rule, and the static checks of .clang-tidy with the
# compile commands of DIR.
lint() {  # lint DIR
  sources '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
  sources '*.cpp' '*.h' | xargs tools/lint/thread-locals.sh
  # The Windows sources need the Windows headers: lint_windows checks them.
  sources 'src/*.cpp' 'tools/*.cpp' 'res/*.cpp' |
    grep -v -e '/win32/' -e '^src/app/WinMain.cpp$' |
    xargs -P "$jobs" -n 8 clang-tidy -p "$1" --quiet 2>/dev/null
}

# The files a build compiles, relative to the repository.
compiled_files() {  # compiled_files DIR
  grep -o '"file": "[^"]*"' "$1/compile_commands.json" | sed -e 's/^"file": "//' -e 's/"$//' -e "s|^$PWD/||" | sort -u
}

# The static checks of .clang-tidy on the sources that only the Windows build WIN_DIR
# compiles (those of NATIVE_DIR are checked by lint). Clang reads them for the mingw-w64
# target, with the C++ library headers of the -posix cross compiler.
lint_windows() {  # lint_windows WIN_DIR NATIVE_DIR
  # Clang knows not every warning that the tree's compile commands name for GCC.
  local args=(--extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-Wno-unknown-warning-option) dir
  while read -r dir; do
    case $dir in */include/c++*) args+=("--extra-arg=-isystem$dir") ;; esac
  done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
             sed -n '/^#include <\.\.\.> search starts here:/,/^End of search list\./s/^ //p')
  comm -23 <(compiled_files "$1") <(compiled_files "$2") | grep -E '^(src|tools|res)/.*\.cpp$' |
    xargs -r -P "$jobs" -n 4 clang-tidy -p "$1" --quiet "${args[@]}" 2>/dev/null
}

# The Debian package of build DIR: made, lintian-clean, installable here (the
# dependencies resolve), and its programs start from the unpacked files.
debian_package() {  # debian_package DIR
  (cd "$1" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$1"/quendralovix-korvane_*.deb)
  lintian --fail-on error "$deb"
  apt-get install --simulate -qq "./$deb" >/dev/null
  local root
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  "$root/usr/bin/korvane-cli" --help >/dev/null
  "$root/usr/bin/korvane-devsim" --help >/dev/null
  # The window would list (and so open) the machine's serial ports: its libraries are
  # checked instead. (A negated pipeline would not stop the script.)
  if ldd "$root/usr/bin/Quendralovix-Korvane" | grep "not found"; then
    echo "$deb: the program's libraries are not all there" >&2
    return 1
  fi
  rm -rf "$root"
  echo "$deb"
}

# The Windows zip of build DIR: the program, korvane-cli, README, licence and the notices
# of the libraries linked into them at its top, nothing else.
windows_package() {  # windows_package DIR
  (cd "$1" && cpack -G ZIP >/dev/null)
  local zip listed
  zip=$(ls "$1"/Quendralovix-Korvane-*-win64.zip)
  listed=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
  if [ "$listed" != "LICENSE.txt NOTICES.txt Quendralovix-Korvane.exe README.md korvane-cli.exe " ]; then
    echo "$zip holds: $listed" >&2
    return 1
  fi
  echo "$zip"
}

# The Windows build's serial and end-to-end tests use the simulator of the native build
# in build/, which is brought up to date first.
build_windows() {
  configure build
  cmake --build build -j "$jobs" --target korvane-devsim
  build_windows_tree
}

# build-win alone, for a build/ whose simulator is up to date.
build_windows_tree() {  # build_windows_tree [cmake options...]
  build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKORVANE_NATIVE_TOOLS="$PWD/build/tools/devsim" "$@"
}

# Configures DIR and builds only the given targets and what they need: a tree that runs
# only some labels' tests builds their programs (tests_<label>), not the whole project.
build_only() {  # build_only DIR TARGET... [-- cmake options...]
  local dir=$1 targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    targets+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

# The Wine server of the Windows build's tests, which stays up a while after them.
stop_wine() {
  tools/wine/korvane-wine --stop build-win/wine-prefix
}

# The test run is cut into legs. Each prints at its end its wall time and the CPU time
# (user + sys) of the processes it waited for, and the run its total at its end, so that
# a change to a leg is measured. A leg may run beside the others (start_leg, or a lane:
# legs one after the other in the background); its output then goes to
# build-logs/NAME.log and is shown when the run waits for it (await).
leg_dir=$PWD/build-logs
run_start=$EPOCHREALTIME

seconds_since() {  # seconds_since EPOCHREALTIME
  awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.0f", to - from }'
}

# The user and sys times of a subshell's children, as its `times` printed them.
children_cpu() {  # children_cpu FILE
  awk 'NR == 2 {
         for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
         printf "%.0f", total
       }' "$1"
}

leg() {  # leg NAME COMMAND...: COMMAND in a subshell that stops at its first error
  local name=$1 start=$EPOCHREALTIME status=0 errexit=${-//[^e]/}
  shift
  # Not in a condition or a list: there errexit would be off inside the subshell too.
  set +e
  (
    set -e
    trap 'times >"$leg_dir/$name.times"' EXIT
    "$@"
  )
  status=$?
  [ -z "$errexit" ] || set -e
  echo "== leg $name: $(seconds_since "$start") s, CPU $(children_cpu "$leg_dir/$name.times") s$(
    [ "$status" -eq 0 ] || echo ", FAILED with status $status")"
  return "$status"
}

# One leg of a lane, its output in its log and its status in NAME.status at its end.
lane_leg() {  # lane_leg NAME COMMAND...
  local name=$1 status=0 errexit=${-//[^e]/}
  set +e
  leg "$@" >"$leg_dir/$name.log" 2>&1 </dev/null
  status=$?
  [ -z "$errexit" ] || set -e
  echo "$status" >"$leg_dir/$name.status"
  return "$status"
}

# Runs a function whose legs are lane_leg calls in the background, in a process group of
# its own (for cleanup); its first failing leg ends it. With a niceness: at 19, it takes
# what the legs in the foreground leave of the CPU.
start_lane() {  # start_lane NICENESS FUNCTION [ARGUMENT...]
  local niceness=$1
  shift
  set -m
  (
    renice -n "$niceness" -p "$BASHPID" >/dev/null
    "$@"
  ) &
  set +m
}

start_leg() {  # start_leg NAME COMMAND...: one leg in the background, at the run's own niceness
  start_lane "$(nice)" lane_leg "$@"
}

# Waits for a leg of a lane, shows its output and fails as it failed.
await() {  # await NAME
  local name=$1
  until [ -s "$leg_dir/$name.status" ]; do
    # Its lane has ended without it: a leg before it failed.
    if [ -z "$(jobs -rp)" ] && [ ! -s "$leg_dir/$name.status" ]; then
      echo "== leg $name: not run, a leg before it in its lane failed"
      return 1
    fi
    sleep 1
  done
  cat "$leg_dir/$name.log"
  return "$(cat "$leg_dir/$name.status")"
}

# At the run's end, also by a failure: the lanes still running are stopped, and the Wine
# server of the Windows build's tests, which would stay up a while.
end_of_test_run() {
  local pid
  for pid in $(jobs -rp); do kill -TERM -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -d build-win/wine-prefix ]; then stop_wine || true; fi
}

# The Windows build's tests under Wine. Now and then, under load, Wine ends a program at
# once before it has run a line of its own (no output, a failure status); such a test
# gets a second run. A check that fails, or a heap error that Wine reports, fails both
# runs. How many tests needed their second run is counted from CTest's lines: a second
# run's line has no "N/M" before "Test #".
wine_tests() {
  local log=$leg_dir/wine-tests.ctest status=0 repeated
  set +e
  ctest --test-dir build-win -j "$jobs" --output-on-failure --timeout 600 -L wine --repeat until-pass:2 | tee "$log"
  status=$?
  set -e
  repeated=$(sed -n 's/^ \{1,\}Test \{1,\}#[0-9]\{1,\}: \([^ ]*\) .*/\1/p' "$log" | sort -u | paste -sd ' ')
  echo "== wine-tests: $(wc -w <<<"$repeated") tests needed their second run${repeated:+: $repeated}"
  return "$status"
}

case "${1:-}" in
  deps)
    install_packages "${packages[@]}" "${windows_packages[@]}"
    test_locales
    ;;
  run)
    install_packages "${packages[@]}"
    build build
    exec ./build/src/Quendralovix-Korvane
    ;;
  windows)
    # The native simulator that the tests under Wine talk to needs the native packages,
    # and the tests the locales.
    install_packages "${packages[@]}" "${windows_packages[@]}"
    test_locales
    build_windows
    echo "Built into build-win (tests: ctest --test-dir build-win -L wine)."
    ;;
  test)
    rm -rf "$leg_dir"
    mkdir -p "$leg_dir"
    trap end_of_test_run EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    leg packages install_packages "${packages[@]}"
    # What only the Windows build needs (the cross compilers, Wine) comes beside the native build.
    start_leg windows-packages install_packages "${windows_packages[@]}"
    leg locales test_locales
    leg native-build build build

    # The noise ladder mostly waits on its line's time-outs (a few CPU seconds in two to
    # three minutes). It makes and drops pseudo-terminals all the time, and a test that
    # reopens a terminal by name could meet one of the ladder's: it runs beside the legs
    # that make none, the static checks and the builds.
    start_leg noise-ladder ctest --test-dir build --output-on-failure --timeout 600 -L noise
    leg native-lint lint build
    # The other trees are built one after the other beside the tests, at the lowest
    # priority, so that they take only what the tests leave of the CPU and do not stretch
    # the tests' timing. Each builds only what its tests need, for its tests alone:
    # GoogleTest's headers precompiled (the native tree, which compiles the same tests
    # without, still finds a missing include) and debugging information as far as a
    # backtrace needs it (-g1: file, line and inlined frames, so the sanitizers' reports
    # read the same). The sanitizer trees at -O1, as the sanitizers' documentation has it;
    # the Windows tree, whose zip is checked, at the release's -O2.
    test_tree=(-DKORVANE_TEST_PCH=ON)
    sanitizer_tree=("${test_tree[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
    windows_tree=("${test_tree[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
    background_builds() {
      lane_leg windows-build build_windows_tree "${windows_tree[@]}"
      lane_leg zip windows_package build-win
      # The logic once more under the sanitizers (the Qt libraries are not instrumented).
      lane_leg tsan-build build_only build-tsan tests_unit tests_pty tests_gui -- -DKORVANE_SANITIZE=thread \
        "${sanitizer_tree[@]}"
      lane_leg asan-build build_only build-asan tests_unit tests_pty -- -DKORVANE_WITH_QT=OFF -DKORVANE_SANITIZE=address \
        "${sanitizer_tree[@]}"
      # The fuzz targets, built with Clang's libFuzzer.
      lane_leg fuzz-build build_only build-fuzz fuzzers -- -DKORVANE_WITH_QT=OFF -DCMAKE_CXX_COMPILER=clang++-14
      lane_leg windows-lint lint_windows build-win build
    }
    await windows-packages
    start_lane 19 background_builds
    leg deb debian_package build
    await noise-ladder

    leg native-tests ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 -LE noise
    await windows-build
    await zip
    leg wine-tests wine_tests
    await tsan-build
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      leg tsan-tests ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -L 'unit|pty'
    # The window tests too; only what happens inside the (uninstrumented) Qt libraries is suppressed.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-qt.supp" \
      leg tsan-gui-tests ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -L gui
    await asan-build
    leg asan-tests ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -L 'unit|pty'
    # Each fuzz target for a minute on its seeds in tests/fuzz/corpus, two at a time.
    await fuzz-build
    leg fuzz tests/fuzz/run-fuzzers.sh build-fuzz 60
    await windows-lint
    echo "== total: $(seconds_since "$run_start") s"
    echo "All tests passed."
    ;;
  package)
    install_packages "${packages[@]}" "${windows_packages[@]}"
    build build
    build_windows
    mkdir -p dist
    cp "$(debian_package build | tail -1)" dist/
    cp "$(windows_package build-win | tail -1)" dist/
    ls -l dist
    ;;
  *)
    echo "usage: $0 run|test|deps|package|windows" >&2
    exit 2
    ;;
esac
