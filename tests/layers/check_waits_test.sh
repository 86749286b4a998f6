#!/usr/bin/env bash
# The wait check passes on the tree as it is; on a copy, it names each file
# a wait of a written length has been planted in outside the time seam (a
# timer, a sleep, a timed wait on a condition, a process or an event loop,
# a transfer's limit, a deadline), and leaves alone the waits that go
# through the seam, those of no length and those reckoned at run time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-waits"

"$check" "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
(cd "$root" && cp -r --parents lobby libcommon sdk webview "$work/tree")
"$check" "$work/tree" >"$work/as-is.txt" || true

plant() {  # plant <file> <code line>: the check must name the file at the planted line
  cp "$work/tree/$1" "$work/kept"
  printf '%s\n' "$2" >>"$work/tree/$1"
  local line status=0
  line=$(wc -l <"$work/tree/$1")
  "$check" "$work/tree" >"$work/out.txt" 2>&1 || status=$?
  mv "$work/kept" "$work/tree/$1"
  if [ $status = 0 ]; then
    echo "FAIL: '$2' in $1 passed the check" >&2
    exit 1
  fi
  grep -q "^$1:$line: " "$work/out.txt" || { echo "FAIL: the check did not name $1:$line for '$2': $(cat "$work/out.txt")" >&2; exit 1; }
}

keep() {  # keep <file> <code line>: the check finds nothing more than on the copy as it is
  cp "$work/tree/$1" "$work/kept"
  printf '%s\n' "$2" >>"$work/tree/$1"
  "$check" "$work/tree" >"$work/out.txt" 2>&1 || true
  mv "$work/kept" "$work/tree/$1"
  diff -q "$work/as-is.txt" "$work/out.txt" >/dev/null ||
    { echo "FAIL: '$2' in $1 failed the check: $(cat "$work/out.txt")" >&2; exit 1; }
}

plant lobby/services/global.cpp 'void f() { QTimer::singleShot(5000, qApp, [] {}); }'
plant lobby/services/global.cpp 'void f(QTimer& t) { t.start(250); }'
plant lobby/services/global.cpp 'void f(QTimer* t) { t->setInterval(1000); }'
plant lobby/widgets/tooltip.cpp 'void f() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }'
plant lobby/widgets/tooltip.cpp 'void f() { std::this_thread::sleep_for(20ms); }'
plant libcommon/pathutil.cpp 'void f() { usleep(1000); }'
plant libcommon/pathutil.cpp 'void f() { QThread::msleep(50); }'
plant sdk/session.cpp 'bool f(QProcess& p) { return p.waitForFinished(3000); }'
plant sdk/session.cpp 'void f(std::condition_variable& cv, std::unique_lock<std::mutex>& l) { cv.wait_for(l, std::chrono::seconds(2)); }'
plant lobby/services/global.cpp 'void f(QNetworkRequest& r) { r.setTransferTimeout(30000); }'
plant lobby/services/global.cpp 'void f(QEventLoop& l) { QTimer::singleShot(kBridgeAnswerMs, &l, &QEventLoop::quit); } constexpr int kBridgeAnswerMs = 2000;'
plant webview/engine/webview.cpp 'auto f() { return std::chrono::steady_clock::now() + std::chrono::seconds(3); }'
plant lobby/services/global.cpp 'void f(CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L); }'
plant sdk/session.cpp 'void f() { QCoreApplication::processEvents(QEventLoop::AllEvents, 100); }'
plant sdk/session.cpp 'void f(QDeadlineTimer& d) { d.setRemainingTime(1500); }'
keep lobby/services/global.cpp 'void f() { QTimer::singleShot(0, qApp, [] {}); }'
keep lobby/services/global.cpp 'void f() { QTimer::singleShot(kos::scaledMs(5000), qApp, [] {}); }'
keep lobby/services/global.cpp 'void f(int ms) { QTimer::singleShot(ms, qApp, [] {}); }'
keep libcommon/pathutil.cpp 'void f() { kos::sleepMs(100); }'
keep sdk/session.cpp 'void f(std::condition_variable& cv, std::unique_lock<std::mutex>& l) { cv.wait_for(l, kos::scaled(2000)); }'
keep sdk/session.cpp 'bool f(QProcess& p) { return p.waitForFinished(-1); }'
keep lobby/services/global.cpp '// QTimer::singleShot(5000, qApp, [] {}); in a comment'
keep lobby/services/global.cpp 'const char* f() { return "sleep_for(std::chrono::seconds(1))"; }'
echo "wait check: passes on the tree, names each planted wait outside the seam"
