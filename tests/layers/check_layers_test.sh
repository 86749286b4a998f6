#!/usr/bin/env bash
# The layer check passes on the tree as it is and fails on a copy with an
# upward or a sideways include planted in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-layers"

"$check" "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$root" && find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
   xargs -0 cp --parents -t "$work")

plant() {  # plant <file> <include line>: the check must fail and name the file
  local copy="$work/planted"
  rm -rf "$copy" && cp -r "$work/tree" "$copy"
  printf '%s\n' "$2" >>"$copy/$1"
  if out=$("$check" "$copy" 2>&1); then
    echo "FAIL: '$2' in $1 passed the check" >&2
    exit 1
  fi
  grep -q "^$1:" <<<"$out" || { echo "FAIL: the check did not name $1: $out" >&2; exit 1; }
}

mkdir "$work/tree" && (cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name tree -exec mv {} tree/ \;)
"$check" "$work/tree"                                             # the copy passes as it is
plant oslayer/paths.cpp '#include "lobby/services/global.h"'     # up, with the folder
plant libcommon/pathutil.cpp '#include "global.h"'               # up, a bare name
plant lobby/services/global.cpp '#include "lobby/widgets/custommessagebox.h"'  # a service includes a screen part
plant relay/relay.cpp '#include "sdk/session.h"'                 # sideways
echo "layer check: passes on the tree, fails on each planted include"
