# Sourced by the scripts in tools/. build_targets BUILD_DIR TARGET... configures
# BUILD_DIR like ./build.sh does (RelWithDebInfo) when it has not been configured yet,
# then builds the targets; when either step fails it prints its output and exits with
# status 2.
build_targets() {
  local build=$1 root log generator=()
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  log=$(mktemp)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if command -v ninja >/dev/null; then generator=(-G Ninja); fi
    if ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      exit 2
    fi
  fi
  if ! cmake --build "$build" --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 2
  fi
  rm -f "$log"
}

# build_dir_argument ARG...: the build folder a script was given as its first argument
# (one that is no option), or build/ at the repository's root; sets build, and shifted
# to 1 when the first argument was taken (the script then does `shift "$shifted"`).
build_dir_argument() {
  build=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build
  shifted=0
  if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shifted=1
  fi
}
