#!/usr/bin/env bash
# A program still running at kivo-hangwatch's limit gets the stacks of its
# threads and of the processes below it written to its own error output,
# once; a program that ends first leaves no watcher behind.
# Usage: hangwatch-test.sh <kivo-hangwatch>
set -euo pipefail
hangwatch=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The "hung" program: a child that sleeps, and itself waiting until its
# stacks are written (or two minutes have passed).
timeout 180 "$hangwatch" 1 bash -c '
  sleep 600 & echo "$$ $!"
  for ((i = 0; i < 600; i++)); do
    grep -q "^hangwatch: end of stacks" "$1" && break
    sleep 0.2
  done
  kill $!' _ "$work/err" >"$work/out" 2>"$work/err"
read -r program child <"$work/out"

status=0
expect() {
  if ! grep -q "$1" "$work/err"; then
    echo "hangwatch-test: no \"$1\" in the program's error output:"
    cat "$work/err"
    status=1
  fi
}
expect "^hangwatch: still running after 1 s"
expect "^hangwatch: process $program: bash"
expect "^hangwatch: process $child: sleep 600"
expect "^#0 "
expect "^hangwatch: end of stacks"
if [ "$(grep -c '^hangwatch: still running' "$work/err")" != 1 ]; then
  echo "hangwatch-test: the stacks were written more than once"
  status=1
fi

# A program that ends before the limit: its watcher ends with it. Its
# command line names this run (hangwatch-cpu-test.sh runs this script too,
# maybe at the same time).
watched=(sh -c 'sleep 0.3' "hangwatch-test-$$")
"$hangwatch" 600 "${watched[@]}" &
wait $!
for ((i = 0; i < 100; i++)); do
  pgrep -f "^$hangwatch 600 ${watched[*]}\$" >/dev/null || break
  sleep 0.1
done
if pgrep -af "^$hangwatch 600 ${watched[*]}\$"; then
  echo "hangwatch-test: the watcher still runs after its program ended"
  status=1
fi
exit $status
