#!/usr/bin/env bash
# Writes the stacks of every thread of a program that still runs at its
# watcher's limit, and of the processes below it, to the program's own
# error output (kivo-hangwatch runs it, once).
# Usage: hangwatch-stacks.sh <pid> <seconds>
set -uo pipefail
watched=$1 limit=$2
command -v gdb >/dev/null || exit 0

tree() {
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
{
  echo "hangwatch: still running after ${limit} s; the stacks of its processes follow."
  for p in $(tree "$watched"); do
    echo "hangwatch: process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
    timeout 120 gdb -p "$p" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>&1 |
      grep -v '^\[New LWP\|^\[Thread debugging\|^Using host libthread_db' || true
  done
  echo "hangwatch: end of stacks"
} >>"/proc/$watched/fd/2" 2>/dev/null || true
