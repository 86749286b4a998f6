# Sourced by scripts/test and its stages (not run on its own): how the test
# trees are configured, and the time each stage of a run takes.

# kivo_configure <build> [cmake arguments...]: configures a tree that runs
# tests. A new folder gets Ninja where it is installed (a folder configured
# before keeps its generator); lld links where it is installed; the test
# programs' own code is compiled quicker (KIVO_QUICK_TEST_CODE).
kivo_configure() {
  local build=$1
  shift
  local extra=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then extra+=(-G Ninja); fi
  if command -v ld.lld >/dev/null; then extra+=(-DKIVO_LLD=ON); fi
  cmake -S . -B "$build" "${extra[@]}" -DKIVO_QUICK_TEST_CODE=ON "$@" >/dev/null
}

# The sanitizer and fuzz trees are built for those runs alone: line tables
# are all their reports need.
kivo_sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1"
                      -DKIVO_BENCHES=OFF)

# The plain suite's tests (scripts/test, scripts/test-busy): every area's
# cases in groups, a process for each few cases of one test suite (label
# "grouped": tests/support/case-groups.cmake), and the checks that are no
# area's cases; neither each case alone (label "alone", for a developer's
# runs of a case or an area) nor the shuffled shares (the sanitizer run's).
kivo_suite_tests=(-LE '^(alone|shuffled)$')

# KIVO_STEP (scripts/test-asan, test-fuzz, test-tsan): "build" configures
# and builds the script's tree and stops, "run" runs what an earlier build
# left; unset, both. scripts/test builds those trees beside its other
# stages this way.
kivo_step=${KIVO_STEP:-all}
case "$kivo_step" in all | build | run) ;; *) echo "KIVO_STEP: build or run" >&2; exit 2 ;; esac

# kivo_stage <name> <command...>: runs the command and records its wall
# time (whole seconds) and exit status as a line of $KIVO_STAGE_LOG, where
# that is set; returns the command's status.
kivo_stage() {
  local name=$1
  shift
  local start status=0
  start=$(date +%s)
  echo "== $name" >&2
  "$@" || status=$?
  if [ -n "${KIVO_STAGE_LOG:-}" ]; then
    printf '%s %s %s\n' "$name" "$(($(date +%s) - start))" "$status" >>"$KIVO_STAGE_LOG"
    if [ "$status" != 0 ]; then kivo_failed_cases "$name" "$@" >>"$KIVO_STAGE_LOG.cases"; fi
  fi
  return $status
}

# kivo_failed_cases <stage> <command...>: where the command is a ctest run
# (its --test-dir names the tree), the cases that run failed, one per line
# after the stage's name; the summary at the end of scripts/test prints
# them, as a long run's first failures are far above its last lines.
kivo_failed_cases() {
  local name=$1 dir=
  shift
  while [ $# -gt 1 ]; do
    if [ "$1" = --test-dir ]; then dir=$2; fi
    shift
  done
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  if [ -n "$dir" ] && [ -f "$failed" ]; then
    # Why, for the first few: a CI log keeps only its last lines.
    local line test told=0
    while IFS= read -r line; do
      test=${line#*:}
      echo "$name: $test"
      if [ $((told++)) -lt 5 ]; then
        kivo_case_failures "$dir/Testing/Temporary/LastTest.log" "$test" | sed 's/^/    /'
      fi
    done <"$failed"
  fi
}

# kivo_case_failures <ctest log> <test>: the first lines that say why the
# test failed, from its output in ctest's log: assertions with the two lines
# after each, failed cases of a share, sanitizer reports, time-outs. Where
# none of those is there (a crash, an abort or a hang, whose kind ctest's log
# does not keep), what the program was doing: a share's seed, the case that
# had started and not ended, and where support/hangwatch.c had its stacks
# written: the main thread's top and its frames from the first of our own
# code on, and every other thread that stood in our own code, at its first
# such frame; then the output's last lines.
kivo_case_failures() {
  [ -f "$1" ] || return 0
  awk -v test="$2" '
    function tail_lines(   i) {
      if (told || n == 0) return
      print "(no assertion; the output ended with:)"
      if (seed != "") print seed
      if (running != "") print "still running: " running
      for (i = 0; i < frames; i++) print frame[i]
      for (i = 0; i < others; i++) print other[i]
      for (i = (n > 6 ? n - 6 : 0); i < n; i++) print last[i % 6]
    }
    # A frame of our own code (not the C library'"'"'s, the compiler'"'"'s or Qt'"'"'s),
    # shortened to its function and its place.
    function own(line) {
      return line ~ / at ([^ ]*\/)?(batches|oslayer|lobby|libcommon|sdk|webview|webfetch|relay|protocol|crashdump|tests|tools)\/[^ ]*:[0-9]+$/
    }
    function short(line,   number, head, place) {
      number = line; sub(/ .*/, "", number)
      head = line; sub(/^#[0-9]+ +(0x[0-9a-f]+ in )?/, "", head); sub(/ \(.*/, "", head)
      head = number " " head
      place = line
      if (place ~ / at [^ ]+$/) { sub(/.* at /, "", place); return head " at " place }
      if (place ~ / from [^ ]+$/) { sub(/.* from /, "", place); sub(/.*\//, "", place); return head " in " place }
      return head
    }
    /^[0-9]+\/[0-9]+ Test: / {
      sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == test)
      after = 0; ended = 0; output = 0; n = 0; told = 0; seed = ""; running = ""
      stacks = 0; hang = 0; thread = ""; frames = 0; others = 0; next
    }
    !inside { next }
    /^<end of output>/ { ended = 1; tail_lines(); next }
    ended { if (/^Test time = / || /Timeout/ || /Exception/) print; next }
    !output { if (/^Output:$/) output = 1; next }
    output == 1 { output = 2; next }
    # The stacks the watcher wrote: the watched program'"'"'s come first, its
    # main thread last. They are not the program'"'"'s last words.
    /^hangwatch: still running/ { stacks = 1; next }
    /^hangwatch: end of stacks/ { stacks = 0; next }
    stacks && /^hangwatch: process / { hang++; next }
    stacks && hang == 1 && /^Thread [0-9]+ / {
      name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name); thread = $2 " " name
      ownseen = 0; if (thread ~ /^1 /) frames = 0; next
    }
    stacks && hang == 1 && thread ~ /^1 / && /^#/ {
      if (own($0)) ownseen = 1
      if ((ownseen || /^#0 /) && frames < 8) frame[frames++] = short($0)
      next
    }
    stacks && hang == 1 && thread != "" && /^#/ && !ownseen && own($0) {
      ownseen = 1; if (others < 8) other[others++] = "thread " thread ": " short($0); next
    }
    stacks { next }
    { last[n++ % 6] = $0 }
    /^shuffled-run: .*, seed / { seed = $0 }
    /^\[ RUN      \] / { running = substr($0, 14) }
    /^\[       OK \] / || /^\[  FAILED  \] / { running = "" }
    after > 0 { print; after--; next }
    /: Failure$/ || /ERROR: [A-Za-z]*Sanitizer/ || /runtime error:/ || /WARNING: ThreadSanitizer/ { print; after = 2; told = 1; next }
    /^\[  FAILED  \] [^ ]+ \(/ { print; told = 1 }
  ' "$1" | head -n 40
}
