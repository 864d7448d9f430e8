#!/usr/bin/env bash
# Fails when a thread-local in the given sources could have a destructor.
#
#   tools/lint/thread-locals.sh FILE...
#
# With mingw-w64 a thread_local whose type has a destructor is destroyed at thread exit
# after the storage holding it has been freed: every worker thread's end then reads
# freed memory. Thread-locals are kept to pointers and plain numbers, which have none;
# anything that needs more lives in the thread's own frame and is reached through one.
set -euo pipefail

trivial='(const[[:space:]]+)?([A-Za-z_][A-Za-z0-9_:<>, ]*[[:space:]]*\*+[[:space:]]*(const[[:space:]]+)?|(bool|char|int|unsigned|long|short|float|double|size_t|std::size_t|u?int(8|16|32|64)_t|std::u?int(8|16|32|64)_t|DWORD|HWND|HANDLE)[[:space:]]+)[A-Za-z_][A-Za-z0-9_]*[[:space:]]*([=;{(]|$)'
status=0
while IFS= read -r hit; do
  line=${hit#*:*:}
  # The declaration that follows the keyword, storage words dropped.
  declaration=$(sed -E 's/.*\bthread_local[[:space:]]+//; s/^(static|inline)[[:space:]]+//' <<<"$line")
  if ! grep -qE "^${trivial}" <<<"$declaration"; then
    echo "$hit" >&2
    status=1
  fi
done < <(grep -nE '\bthread_local\b' "$@" /dev/null | grep -vE ':[0-9]+:[[:space:]]*//' || true)

if [ "$status" -ne 0 ]; then
  echo "thread-locals.sh: a thread_local above may have a destructor; keep thread-locals to pointers and plain numbers" >&2
fi
exit "$status"
