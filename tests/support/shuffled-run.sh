#!/usr/bin/env bash
# Runs one share of a test program's cases in one process, in a shuffled
# order: every <count>-th case of its list, starting at <index> (0-based).
# The cases of a program, run this way in <count> shares, run once each;
# that they pass in any order and after each other shows that a case does
# not lean on what an earlier one left in the process.
#
# The order comes from a seed: KIVO_SHUFFLE_SEED if set, else a new one,
# printed first, with the command that runs the same cases in the same order
# again.
# Usage: shuffled-run.sh <program> <index> <count> [gtest arguments...]
set -euo pipefail
program=$1 index=$2 count=$3
shift 3

# --gtest_list_tests prints each suite ("Suite.") and under it its cases
# ("  Case", parameterised ones followed by "  # GetParam() = ...").
cases=()
suite=""
while IFS= read -r line; do
  case "$line" in
    "  "*) name=${line#  }; name=${name%%  #*}; name=${name%% *}; cases+=("$suite$name") ;;
    *.) suite=$line ;;
    *.*) suite=${line%%  #*} ;;
  esac
done < <("$program" --gtest_list_tests)

filter=""
for ((i = index; i < ${#cases[@]}; i += count)); do
  filter+="${filter:+:}${cases[i]}"
done
if [ -z "$filter" ]; then
  echo "shuffled-run: no case of $(basename "$program") falls to share $index of $count"
  exit 0
fi

seed=${KIVO_SHUFFLE_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
echo "shuffled-run: $(basename "$program"), share $index of $count, seed $seed; the same order again:"
echo "  KIVO_SHUFFLE_SEED=$seed $0 $program $index $count $*"
exec "$program" --gtest_filter="$filter" --gtest_shuffle --gtest_random_seed="$seed" "$@"
