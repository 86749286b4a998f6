#!/usr/bin/env bash
# With KIVO_CASE_CPU_LOG set, kivo-hangwatch appends one line per case with
# the CPU of the program and of every process below it, those that outlive
# it included, and ends as the program ended; its watcher still writes the
# stacks of a program at its limit.
# Usage: hangwatch-cpu-test.sh <kivo-hangwatch>
set -euo pipefail
hangwatch=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
leftover=""
trap '[ -z "$leftover" ] || kill "$leftover" 2>/dev/null; rm -rf "$work"' EXIT
log=$work/cpu.log
export KIVO_CASE_CPU_LOG=$log

status=0
fail() {
  echo "hangwatch-cpu-test: $*"
  [ ! -f "$log" ] || sed 's/^/  log: /' "$log"
  status=1
}
# line <case>: the case's line of the log (the last one)
line() { awk -v c="$1" '$1 == c' "$log" | tail -n 1; }
well_formed='^[^ ]+ [0-9]+\.[0-9]{3} [0-9]+\.[0-9]{3} [0-9]+$'

# The stacks of a program at its limit, and no watcher left after one that
# ends first, as without the log.
"$here/hangwatch-test.sh" "$hangwatch" || fail "the watcher fails with the log set"

# Work of a fixed size: its CPU when run directly, then when it runs on
# after the program that started it ended (a busy machine stretches the
# CPU of the same work, if less than its wall time).
burn='awk "BEGIN { for (i = 0; i < 2e7; i++) s += i }"'
TIMEFORMAT=%U+%S
direct=$({ time sh -c "$burn" >/dev/null; } 2>&1)
direct=$(echo "$direct" | awk -F+ '{ print $1 + $2 }')
: >"$log"
code=0
KIVO_CASE_NAME=Suite.LeavesWork "$hangwatch" 60 sh -c "( $burn & ); exit 3" || code=$?
[ "$code" = 3 ] || fail "ended with $code, not the program's 3"
got=$(line Suite.LeavesWork)
if ! [[ "$got" =~ $well_formed ]]; then
  fail "no line \"<case> <cpu> <wall> <left>\" for Suite.LeavesWork"
elif ! echo "$got" | awk -v d="$direct" '{ exit !($2 * 4 >= d) }'; then
  fail "counted \"$got\", under a quarter of the $direct s the work takes"
fi

# The case named by its --gtest_filter; a program killed by a signal.
code=0
env -u KIVO_CASE_NAME "$hangwatch" 60 sh -c 'kill -TERM $$' _ --gtest_filter=Suite.Killed || code=$?
[ "$code" = 143 ] || fail "ended with $code, not by the program's SIGTERM (143)"
[[ "$(line Suite.Killed)" =~ $well_formed ]] || fail "no line for Suite.Killed"

# A process still running after the few seconds it is given is counted as
# left, and the run goes on without it.
KIVO_CASE_NAME=Suite.LeavesAServer "$hangwatch" 60 sh -c 'sleep 120 >/dev/null 2>&1 & echo $!' >"$work/pid"
leftover=$(cat "$work/pid")
[ "$(line Suite.LeavesAServer | cut -d' ' -f4)" = 1 ] || fail "the process left behind is not counted"
kill -0 "$leftover" 2>/dev/null || fail "the process left behind did not run on"

# Cases side by side write whole lines; without the variable, none.
: >"$log"
for i in $(seq 8); do KIVO_CASE_NAME=Side.By$i "$hangwatch" 60 true & done
wait
env -u KIVO_CASE_CPU_LOG "$hangwatch" 60 true
[ "$(grep -cE "$well_formed" "$log")" = 8 ] && [ "$(wc -l <"$log")" = 8 ] ||
  fail "eight cases side by side did not write eight whole lines"
exit $status
