#!/usr/bin/env bash
# The layer check passes on the tree as it is and fails on a copy with an
# upward or a sideways include planted in it (in quotes, in angle brackets,
# by a relative path), or a system header above the OS layer outside the
# files allowed one; given the build's record of the targets' links, it
# passes on those and fails on planted upward and sideways links.
# Usage: check_layers_test.sh [<build>/layers/links.txt]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-layers"
links=${1:-}

"$check" "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$root" && find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
   xargs -0 cp --parents -t "$work")

# Each line is planted in the copy and taken out again after the check:
# the copy is as it was for the next one.
planted() {  # planted <file> <include line>: the check's output on the copy with the line
  cp "$work/tree/$1" "$work/kept"
  printf '%s\n' "$2" >>"$work/tree/$1"
  local status=0
  "$check" "$work/tree" >"$work/out.txt" 2>&1 || status=$?
  mv "$work/kept" "$work/tree/$1"
  return $status
}

plant() {  # plant <file> <include line>: the check must fail and name the file
  if planted "$1" "$2"; then
    echo "FAIL: '$2' in $1 passed the check" >&2
    exit 1
  fi
  grep -q "^$1:" "$work/out.txt" || { echo "FAIL: the check did not name $1: $(cat "$work/out.txt")" >&2; exit 1; }
}

keep() {  # keep <file> <include line>: the check must still pass
  planted "$1" "$2" || { echo "FAIL: '$2' in $1 failed the check: $(cat "$work/out.txt")" >&2; exit 1; }
}

mkdir "$work/tree" && (cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name tree -exec mv {} tree/ \;)
"$check" "$work/tree"                                             # the copy passes as it is
plant oslayer/paths.cpp '#include "services/global.h"'           # up, with the folder
plant oslayer/paths.cpp '#include "lobby/services/global.h"'     # up, from the root
plant libcommon/pathutil.cpp '#include "global.h"'               # up, a bare name
plant lobby/services/global.cpp '#include "widgets/custommessagebox.h"'  # a service includes a screen part
plant lobby/widgets/tooltip.cpp '#include "login/logindialog.h"' # the widget kit includes a screen
plant lobby/services/http/httpclient.cpp '#include "services/global.h"'  # HTTP reaches the application state
plant lobby/services/http/httpsender.cpp '#include "../utils.h"'          # the same by a relative path
plant lobby/services/global.cpp '#include "services/bridge/gamebridge.h"' # the application state holds the bridge
plant lobby/services/settings.cpp '#include <services/bridge/sdkbinding.h>'  # the same in angle brackets
plant lobby/widgets/tooltip.cpp '#include "services/bridge/gamebridge.h"' # the widget kit reaches the bridge
keep lobby/services/bridge/gamebridge.cpp '#include "services/settings.h"'  # the bridge reads the settings
keep lobby/services/account.cpp '#include "services/http/httpsender.h"'  # the account sends through HTTP
plant relay/relay.cpp '#include "sdk/session.h"'                 # sideways
plant libcommon/gameobject_run.cpp '#include "sdk/portalkit.h"'  # the common library calls the SDK
plant oslayer/paths.cpp '#include <services/global.h>'           # up, in angle brackets
plant lobby/widgets/tooltip.cpp '#include <lobby/login/logindialog.h>'  # a screen, in angle brackets from the root
plant sdk/ui/sdkui.cpp '#include "../session.h"'                 # the SDK's windows reach its core
plant sdk/ui/sdkui.cpp '#include "sdk/session.h"'                # the same by the folder
plant sdk/session.cpp '#include "ui/sdkui.h"'                    # the SDK's core reaches its windows
plant lobby/services/ping.cpp '#include <sys/socket.h>'          # a Linux header above the OS layer
plant libcommon/pathutil.cpp '#include <unistd.h>'               # a POSIX header above the OS layer
plant lobby/widgets/tooltip.cpp '#include <xcb/xcb.h>'           # the window system's
plant webfetch/download.cpp '#include <fcntl.h>'                 # only the part file of the downloads may
keep crashdump/report.cpp '#include <sys/stat.h>'                # the dump writer may
keep webfetch/partfile.cpp '#include <sys/uio.h>'                # the part file may
keep lobby/services/ping.cpp '#include <cstring>'                # the standard library is no system header
echo "layer check: passes on the tree, fails on each planted include"

[ -n "$links" ] || exit 0
"$check" --links "$links" "$work/tree"
plant_link() {  # plant_link <target> <links> [<named>]: the check must fail and name both
  local copy="$work/links.txt"
  cp "$links" "$copy"
  printf '%s: %s\n' "$1" "$2" >>"$copy"
  if out=$("$check" --links "$copy" "$work/tree" 2>&1); then
    echo "FAIL: $1 linking $2 passed the check" >&2
    exit 1
  fi
  grep -qF "$1 (" <<<"$out" && grep -qF " links ${3:-$2} (" <<<"$out" ||
    { echo "FAIL: the check did not name $1 and ${3:-$2}: $out" >&2; exit 1; }
}
plant_link libcommon portalkit                 # the common library links the SDK
plant_link libcommon kivoservices              # up
plant_link kivohttp kivoservices               # HTTP links the application state
plant_link kivoservices kivobridge             # the application state links the bridge
plant_link kivowidgets kivobridge              # the widget kit links the bridge
plant_link kivoos 'Qt5::Core libcommon' libcommon     # up, beside an outside library
plant_link kivowidgets kivologin               # the widget kit links a screen
plant_link KivoNetRender portalkitcore         # sideways
plant_link kivoservices '$<LINK_ONLY:kivomainwindow>' kivomainwindow  # up, in a generator expression
plant_link portalkitui portalkitcore           # the SDK's windows link its core
echo "layer check: passes on the links, fails on each planted link"
