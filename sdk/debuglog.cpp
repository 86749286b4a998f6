#include "debuglog.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "envconfig.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/logmask.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

// Other users may read the log (the masks keep what they should not see),
// but it is only its user's to write; and that whatever the umask is, so
// the file is the SDK's own to open, not the logging library's.
constexpr unsigned kLogFileMode = 0600;

// Records into a file of the user's own (kos::AppendFile: no link
// followed, made with the log's mode), each in one write.
class OwnFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    bool open(const std::string& path) { return m_file.open(path, kLogFileMode); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        m_file.append(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}

private:
    kos::AppendFile m_file;
};

// The log file of the process, opened at the first line (and tried again
// at the next while it cannot be); never destroyed, so that threads still
// logging at exit find it. A log that cannot be written is said once on
// the standard error: the developer asked for it. A test case gets a log in
// its own program folder.
class DebugLogFile {
public:
    std::shared_ptr<spdlog::logger> logger() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_logger)
            m_logger = open();
        return m_logger;
    }

private:
    std::shared_ptr<spdlog::logger> open() {
        const std::string folder = kos::programDir() + "Log";
        if (!kos::makeDirectories(folder)) {
            noteUnwritable("the folder " + folder + " cannot be made");
            return nullptr;
        }
        const kos::LocalTime t = kos::localTimeNow();
        char name[32];
        std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", t.year, t.month, t.day);
        try {
            auto sink = std::make_shared<OwnFileSink>();
            if (!sink->open(folder + "/" + name)) {
                noteUnwritable(folder + "/" + name + " cannot be opened");
                return nullptr;
            }
            auto l = std::make_shared<spdlog::logger>("portalkit", sink);
            l->set_level(spdlog::level::debug);
            l->flush_on(spdlog::level::debug);
            // Only debug records are written, so the level is part of the pattern.
            l->set_pattern("%Y-%m-%d %H:%M:%S.%e DEBUG [%t] [CLogFile::WriteDebugLog] %v");
            return l;
        } catch (const std::exception& e) {
            noteUnwritable(e.what());
            return nullptr;
        }
    }

    void noteUnwritable(const std::string& reason) {
        if (m_noted)
            return;
        m_noted = true;
        std::fprintf(stderr, "portalkit: the debug log (logLevel=DEBUG) cannot be written: %s\n", reason.c_str());
    }

    std::mutex m_lock;
    std::shared_ptr<spdlog::logger> m_logger;  // guarded by m_lock
    bool m_noted = false;                      // guarded by m_lock
};

std::shared_ptr<spdlog::logger> logger() {
    static auto* file = new kos::seams::Singleton<DebugLogFile>;
    return file->get([] { return new DebugLogFile(); }).logger();
}

}  // namespace

bool debugLogEnabled() { return kos::equalsNoCase(EnvConfig::Get(L"logLevel"), L"DEBUG"); }

void CLogFile::WriteDebugLog(const char* text) {
    if (!debugLogEnabled())
        return;
    const std::shared_ptr<spdlog::logger> l = logger();
    if (!l)
        return;
    try {
        // Other users may read the log: the values of secret fields (the
        // login data's token, a request's parameters, a reply's) show there
        // by their first characters only.
        l->debug("{}", text ? kos::maskSecretFields(text) : std::string("(null)"));
    } catch (const std::exception&) {
    }
}

void debugLog(std::string_view text) {
    const std::string line(text);
    CLogFile::WriteDebugLog(line.c_str());
}

std::string ansiForLog(std::string_view ansi) { return kos::wideToUtf8(kos::ansiToWide(ansi)); }

}  // namespace portalkit
