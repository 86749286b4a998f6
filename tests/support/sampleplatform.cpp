/*
 * Runs the platform program as a child and reads its ports and file paths from the ready file it
 * writes. From then on the child is reached in three ways: a control file for fault rules, HTTP
 * requests under /__control, and a log file of what it was asked. A successful start() has to come
 * first, since the other calls use the port and paths it parsed.
 */
#include "sampleplatform.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakechild.h"
#include "oslayer/http.h"
#include "sandbox.h"
#include "urlencode.h"

namespace fs = std::filesystem;

namespace kivotest {

std::string samplePlatformPath() { return KIVO_SAMPLE_PLATFORM_PATH; }

std::string faultBody(const std::string& text) { return sampleUrlEncode(text); }

SamplePlatform::~SamplePlatform() { stop(); }

bool SamplePlatform::start(const std::string& stateDir, const std::vector<std::string>& extraArgs) {
    stop();
    fs::create_directories(stateDir);
    m_state = fs::absolute(stateDir).string();
    const std::string ready = m_state + "/ready";
    // A ready file left in the folder by an earlier run would end the wait below at once and hand
    // over old ports.
    fs::remove(ready);
    std::vector<std::string> args = {"--state", m_state};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_job = kos::Job::create();
    kos::SpawnResult r = m_job.spawn(samplePlatformPath(), kos::joinCommandLine(args), {}, kos::ShowWindow::Hidden);
    if (!r.ok()) {
        m_error = "cannot start the sample platform, error " + std::to_string(r.error);
        return false;
    }
    m_process = std::move(r.process);
    // A child that dies early ends the wait, so this failure need not take the full 60 seconds;
    // the second check for the file tells it from success.
    if (!waitUntil([&] { return fs::exists(ready) || !m_process.running(); }, 60000) || !fs::exists(ready)) {
        m_error = "the sample platform did not come up";
        return false;
    }
    std::istringstream words(readFile(ready));
    std::string w;
    std::map<std::string, std::string> v;
    while (words >> w) {
        auto eq = w.find('=');
        // Splits at the first '=', so "ca=/a/b=c" gives ca the value "/a/b=c"; words without one
        // are skipped.
        if (eq != std::string::npos)
            v[w.substr(0, eq)] = w.substr(eq + 1);
    }
    m_port = std::atoi(v["port"].c_str());
    m_httpPort = std::atoi(v["http_port"].c_str());
    m_httpsPort = std::atoi(v["https_port"].c_str());
    m_ca = v["ca"];
    m_log = v["log"];
    m_control = v["control"];
    if (m_port <= 0) {
        m_error = "unreadable ready line";
        return false;
    }
    return true;
}

void SamplePlatform::stop() {
    if (m_process.valid()) {
        m_process.kill();
        m_process.wait(5000);
    }
    m_process = kos::Process();
    m_job.close();
}

std::string SamplePlatform::url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void SamplePlatform::setFaults(const std::string& rules) const {
    // The rename swaps the rules in as one step, so a reader finds either the old or the new ones,
    // not half a file.
    const std::string tmp = m_control + ".tmp";
    writeFile(tmp, rules);
    fs::rename(tmp, m_control);
}

std::string SamplePlatform::faults() const {
    kos::HttpRequest r;
    r.url = url("/__control/faults");
    const kos::HttpResult res = kos::httpFetch(r);
    // A failed fetch and an empty answer look the same to the caller.
    return res.ok ? res.body : std::string();
}

bool SamplePlatform::portalSteps(const std::string& lines) const {
    kos::HttpRequest r;
    r.url = url("/__control/portal");
    r.method = "POST";
    r.body = lines;
    return kos::httpFetch(r).ok;
}

std::vector<std::string> SamplePlatform::requests() const {
    std::vector<std::string> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

int SamplePlatform::countRequests(const std::string& path) const {
    int n = 0;
    // The closing quote is part of the needle, so "/pay" does not count a request for
    // "/pay/query".
    const std::string needle = "\"path\":\"" + path + "\"";
    for (const auto& r : requests())
        if (r.find(needle) != std::string::npos)
            ++n;
    return n;
}

}  // namespace kivotest
