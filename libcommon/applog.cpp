#include "applog.h"

#include <cstdio>
#include <cstdlib>

#include "oslayer/clock.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"

namespace {

const char kHyphens[] = "--------------------------------------";  // 38
static_assert(sizeof(kHyphens) == 39, "the separator line is 38 hyphens");

std::string timeStamp() {
    kos::LocalTime t = kos::localTimeNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string dateText() {
    kos::LocalTime t = kos::localTimeNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%d-%d", t.year, t.month, t.day);
    return buf;
}

std::string lineBytes(const std::string& utf8Text) { return "[" + timeStamp() + "]" + utf8Text + "\n"; }

void closeAtExit() { CAppLog::Instance().Close(); }

}  // namespace

CAppLog& CAppLog::Instance() {
    // Never destroyed: writers that run during exit, after the close, find a
    // closed log rather than a destroyed one.
    static CAppLog* log = [] {
        auto* created = new CAppLog;
        created->Open();
        std::atexit(closeAtExit);
        // A test case gets the log of its own working folder.
        kos::seams::onNextTestCase([created] { created->Reopen(); });
        return created;
    }();
    return *log;
}

void CAppLog::Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_opened)
        return;
    m_opened = true;
    std::string path = kos::nativePath("Log\\KivoNet-" + dateText() + ".log");
    kos::makeDirectories(kos::parentOf(path));
    if (!m_file.open(path))
        return;
    // One write, so that a second lobby appending at the same moment cannot
    // split the opening.
    m_file.append("\n" + std::string(kHyphens) + "\n" + lineBytes("Open the log file"));
}

void CAppLog::Reopen() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_file.close();
        m_opened = false;
    }
    Open();
}

void CAppLog::WriteLine(const std::wstring& text) {
    std::string utf8 = kos::wideToUtf8(text);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_file.isOpen())
        m_file.append(lineBytes(utf8));
}

void CAppLog::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file.isOpen())
        return;
    m_file.append(lineBytes("Close the log file") + kHyphens + "\n");
    m_file.close();
}

bool CAppLog::IsOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file.isOpen();
}

std::wstring LogTimeText() { return kos::utf8ToWide(timeStamp()); }

std::wstring LogDateText() { return kos::utf8ToWide(dateText()); }

void WriteLog(const std::wstring& prefix, const std::wstring& text) { CAppLog::Instance().WriteLine(prefix + text); }

void WriteLog(const wchar_t* prefix, const wchar_t* text) {
    WriteLog(std::wstring(prefix ? prefix : L""), std::wstring(text ? text : L""));
}

namespace applog {

std::wstring Cut(std::wstring text, size_t max) {
    if (text.size() > max)
        text.resize(max);
    return text;
}

}  // namespace applog
