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
          lintian clang-14 libclang-rt-14-dev)
# The Windows build: the -posix compilers (std::thread), GoogleTest's sources, ImageMagick
# for the icon, Wine for the tests.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools googletest imagemagick wine wine64)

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
  local args=(--extra-arg-before=--target=x86_64-w64-mingw32) dir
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

# The Windows zip of build DIR: the program, korvane-cli, README and licence at its top,
# nothing else.
windows_package() {  # windows_package DIR
  (cd "$1" && cpack -G ZIP >/dev/null)
  local zip listed
  zip=$(ls "$1"/Quendralovix-Korvane-*-win64.zip)
  listed=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
  if [ "$listed" != "LICENSE.txt Quendralovix-Korvane.exe README.md korvane-cli.exe " ]; then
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
  build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKORVANE_NATIVE_TOOLS="$PWD/build/tools/devsim"
}

# The Wine server of the Windows build's tests, which stays up a while after them.
stop_wine() {
  tools/wine/korvane-wine --stop build-win/wine-prefix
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
    install_packages "${packages[@]}" "${windows_packages[@]}"
    test_locales
    build build
    lint build
    ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
    debian_package build
    # The Windows build, its tests under Wine (the serial ones against build/'s simulator).
    build_windows
    lint_windows build-win build
    trap stop_wine EXIT
    # Now and then, under load, Wine ends a program at once before it has run a line of
    # its own (no output, a failure status); such a test gets a second run. A check that
    # fails, or a heap error that Wine reports, fails both runs.
    ctest --test-dir build-win -j "$jobs" --output-on-failure --timeout 600 -L wine --repeat until-pass:2
    windows_package build-win
    # The logic once more under the sanitizers (the Qt libraries are not instrumented).
    build build-asan -DKORVANE_WITH_QT=OFF -DKORVANE_SANITIZE=address
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -L 'unit|pty'
    build build-tsan -DKORVANE_SANITIZE=thread
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -L 'unit|pty'
    # The window tests too; only what happens inside the (uninstrumented) Qt libraries is suppressed.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-qt.supp" \
      ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -L gui
    # The fuzz targets, built with Clang's libFuzzer, each for a minute on its seeds in tests/fuzz/corpus.
    configure build-fuzz -DKORVANE_WITH_QT=OFF -DCMAKE_CXX_COMPILER=clang++-14
    cmake --build build-fuzz -j "$jobs" --target fuzzers
    tests/fuzz/run-fuzzers.sh build-fuzz 60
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
