#!/usr/bin/env bash
# Builds Quendralovix Korvane on Debian 12, installing what is missing first.
#   ./build.sh run    build and start the program
#   ./build.sh test   build and run the whole test suite (also sanitizer builds)
#   ./build.sh deps   only install the packages
# Run as root or with sudo (packages and the German locale for the tests).
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
          lrzsz socat locales xvfb xauth x11-utils imagemagick fonts-dejavu-core clang-14 libclang-rt-14-dev)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# The language tests need a German locale next to the C one.
german_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    as_root locale-gen >/dev/null
  fi
}

jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  deps)
    install_packages
    german_locale
    ;;
  run)
    install_packages
    build build
    exec ./build/src/Quendralovix-Korvane
    ;;
  test)
    install_packages
    german_locale
    build build
    ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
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
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON -DKORVANE_WITH_QT=OFF \
      -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzzers
    tests/fuzz/run-fuzzers.sh build-fuzz 60
    echo "All tests passed."
    ;;
  *)
    echo "usage: $0 run|test|deps" >&2
    exit 2
    ;;
esac
