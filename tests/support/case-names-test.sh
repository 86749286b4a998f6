#!/usr/bin/env bash
# Every parameterised case of every test program has a name that says which
# row of its table it is: none is named by its number alone (an
# INSTANTIATE_TEST_SUITE_P without a name generator), and no parameter is
# printed as the bytes of its object (a parameter type without a PrintTo),
# which change from run to run and say nothing. ctest names the cases as
# the programs list them.
# Usage: case-names-test.sh <program>...
set -euo pipefail

status=0
for program in "$@"; do
  bad=$("$program" --gtest_list_tests | awk '
    /^[^ ]/ { sub(/  #.*/, ""); suite = $0; next }
    /^  / {
      name = $1
      if (name ~ /\/[0-9]+$/ || $0 ~ /GetParam\(\) = [0-9]+-byte object/) print "  " suite name
    }')
  if [ -n "$bad" ]; then
    echo "FAIL: $(basename "$program") has cases named by number or with a parameter shown as bytes:"
    echo "$bad" | head -20
    status=1
  fi
done
[ "$status" != 0 ] || echo "every parameterised case of $# programs has a name of its own"
exit $status
