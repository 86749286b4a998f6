#include "debuglog.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "envconfig.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

// The logger of the process, made at the first line; never destroyed, so
// that threads still logging at exit find it.
std::shared_ptr<spdlog::logger>* logger() {
    static std::mutex lock;
    static auto* made = [] {
        auto* slot = new std::shared_ptr<spdlog::logger>();
        // A test case gets a log in its own program folder.
        kos::seams::onNextTestCase([slot] {
            std::lock_guard<std::mutex> hold(lock);
            slot->reset();
        });
        return slot;
    }();
    std::lock_guard<std::mutex> hold(lock);
    if (*made)
        return made;
    const std::string folder = kos::programDir() + "Log";
    if (!kos::makeDirectories(folder))
        return nullptr;
    const kos::LocalTime t = kos::localTimeNow();
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", t.year, t.month, t.day);
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder + "/" + name, false);
        auto l = std::make_shared<spdlog::logger>("portalkit", sink);
        l->set_level(spdlog::level::debug);
        l->flush_on(spdlog::level::debug);
        // Only debug records are written, so the level is part of the pattern.
        l->set_pattern("%Y-%m-%d %H:%M:%S.%e DEBUG [%t] [CLogFile::WriteDebugLog] %v");
        *made = std::move(l);
    } catch (const std::exception&) {
        return nullptr;
    }
    return made;
}

}  // namespace

bool debugLogEnabled() { return kos::equalsNoCase(EnvConfig::Get(L"logLevel"), L"DEBUG"); }

void CLogFile::WriteDebugLog(const char* text) {
    if (!debugLogEnabled())
        return;
    auto* l = logger();
    if (!l)
        return;
    try {
        (*l)->debug("{}", text ? text : "(null)");
    } catch (const std::exception&) {
    }
}

void debugLog(std::string_view text) {
    const std::string line(text);
    CLogFile::WriteDebugLog(line.c_str());
}

std::string ansiForLog(std::string_view ansi) { return kos::wideToUtf8(kos::ansiToWide(ansi)); }

}  // namespace portalkit
