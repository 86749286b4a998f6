#pragma once
// Runs kivo-sample-platform as a child process of the test, with its state in
// a folder of the test's sandbox. The platform ends with the test (it runs in
// a job of the test process).
#include <map>
#include <string>
#include <vector>

#include "oslayer/job.h"

namespace kivotest {

class SamplePlatform {
public:
    SamplePlatform() = default;
    ~SamplePlatform();
    SamplePlatform(const SamplePlatform&) = delete;
    SamplePlatform& operator=(const SamplePlatform&) = delete;

    // Starts it and waits for its ready line; false (with a message in
    // error()) when it does not come up.
    bool start(const std::string& stateDir, const std::vector<std::string>& extraArgs = {});
    void stop();

    int port() const { return m_port; }  // HTTP and HTTPS
    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }
    const std::string& caFile() const { return m_ca; }
    const std::string& stateDir() const { return m_state; }
    const std::string& error() const { return m_error; }

    // scheme://127.0.0.1:port + path (on the port that speaks both).
    std::string url(const std::string& path, const std::string& scheme = "http") const;

    // Replaces the fault rules (see the platform's header comment).
    void setFaults(const std::string& rules) const;
    // The fault rules as the platform holds them now, a line each, with the
    // times each has left ("... (times left 0)" once a rule of times=1 has
    // met its request, when that request arrived, before any delay).
    std::string faults() const;
    // Queues the player's steps on the portal's pages ("PAGE STEP..."
    // lines, see the platform's SDK services); false when not taken.
    bool portalSteps(const std::string& lines) const;
    // The request log: one JSON text per request.
    std::vector<std::string> requests() const;
    // Requests whose path equals `path`.
    int countRequests(const std::string& path) const;

private:
    kos::Job m_job;
    kos::Process m_process;
    int m_port = 0, m_httpPort = 0, m_httpsPort = 0;
    std::string m_ca, m_log, m_control, m_state, m_error;
};

std::string samplePlatformPath();

// A text as a fault rule's body may carry it (no blank, no '+' or '%' that
// a client would decode): every byte but letters, digits and "-_.~" as
// %XX, as the platform's own URL-encoded answers have it. The
// services that answer URL-encoded (the heartbeat) are read back whole.
std::string faultBody(const std::string& text);

}  // namespace kivotest
