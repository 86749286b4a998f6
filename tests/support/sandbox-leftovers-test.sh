#!/usr/bin/env bash
# A screen test program leaves nothing in its temporary folder once it has
# ended. Each case removes its sandbox, but the browser engine's profile,
# made once per process in the sandbox of the first case that loads a page,
# keeps writing its cache and storage there while later cases load theirs.
# Two cases of the web area in one process, with a temporary folder of
# their own; what they leave is removed a moment after the program ends,
# 30 s at most.
# Usage: sandbox-leftovers-test.sh <web test program>
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
TMPDIR=$dir "$program" --gtest_brief=1 \
  --gtest_filter='EngineTest.ScriptResultsKeepTheirTypes:EngineTest.PageAlertsCarryTheHostsCaption'
left=
for _ in $(seq 300); do
  left=$(find "$dir" -mindepth 1 | sed "s|^$dir/||")
  [ -n "$left" ] || break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "FAIL: the program left $(echo "$left" | wc -l) entries in its temporary folder 30 s after it ended:"
  echo "$left" | head -20
  exit 1
fi
echo "the program left nothing in its temporary folder"
