#!/usr/bin/env bash
# The shuffled shares of each test program (shuffled-run.sh), which are all
# the sanitizer run runs, take every case of the program once: each share's
# filter, as the program itself reads it, lists its cases, and together the
# shares list the program's whole list, no case twice and none left out.
# Usage: shuffled-shares-test.sh <program> <shares> [<program> <shares>...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A program's list in "Suite.Case" lines, sorted.
names() {
  awk '/^  / { sub(/^  /, ""); sub(/  #.*/, ""); print suite $1; next }
       { sub(/  #.*/, ""); suite = $0 }' | sort
}

status=0
while [ $# -gt 0 ]; do
  program=$1 shares=$2
  shift 2
  "$program" --gtest_list_tests | names >"$work/all"
  : >"$work/shares"
  for ((i = 0; i < shares; i++)); do
    # The share's own command, with the program asked only to list what its
    # filter selects.
    "$here/shuffled-run.sh" "$program" "$i" "$shares" --gtest_list_tests | grep -v '^shuffled-run: \|^  KIVO_SHUFFLE_SEED=' |
      names >>"$work/shares" || true
  done
  sort "$work/shares" >"$work/taken"
  if ! cmp -s "$work/all" "$work/taken"; then
    echo "FAIL: the $shares shares of $(basename "$program") do not take each of its $(wc -l <"$work/all") cases once:"
    diff "$work/all" "$work/taken" | grep '^[<>]' | sed -e 's/^</  left out:/' -e 's/^>/  twice or unknown:/' | head -20
    status=1
  else
    echo "$(basename "$program"): $(wc -l <"$work/all") cases, each in one of $shares shares"
  fi
done
exit $status
