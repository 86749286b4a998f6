#!/usr/bin/env bash
# Runs a test program (exec: it keeps this process's id) with a watcher
# beside it: when the program still runs after <seconds>, the watcher writes
# the stacks of every thread of the program and of the processes below it to
# the program's own error output, once. A case that hangs then says where
# before its time limit ends it, instead of stopping at its "[ RUN ]" line.
# The watcher is nobody's child in the test (it hangs off init) and ends
# with the program.
# Usage: hangwatch.sh <seconds> <program> [arguments...]
set -euo pipefail
limit=$1
shift

watched=$$
tree() {
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
watch_for_hang() {
  local p
  # Ends at once when the program ends; 124 when it still runs at the limit.
  if timeout "$limit" tail --pid="$watched" -f /dev/null || [ $? != 124 ]; then
    return
  fi
  {
    echo "hangwatch: still running after ${limit} s; the stacks of its processes follow."
    for p in $(tree "$watched"); do
      echo "hangwatch: process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
      timeout 120 gdb -p "$p" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>&1 |
        grep -v '^\[New LWP\|^\[Thread debugging\|^Using host libthread_db' || true
    done
    echo "hangwatch: end of stacks"
  } >>"/proc/$watched/fd/2" 2>/dev/null || true
}
if command -v gdb >/dev/null; then
  (watch_for_hang </dev/null >/dev/null 2>&1 &)
fi
exec "$@"
