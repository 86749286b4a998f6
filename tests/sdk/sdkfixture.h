#pragma once
// The SDK under test inside the test process: its environment file pointing
// at the sample platform (or nowhere), its windows, the desktop and the
// ending of processes replaced by recorders.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sampleplatform.h"
#include "sandbox.h"
#include "sdk/session.h"
#include "sdk/uihooks.h"
#include "waituntil.h"

namespace sdktest {

// What the SDK asked of its windows.
struct UiRecord {
    std::mutex lock;
    std::vector<std::string> boxes;  // "caption|text", UTF-8
    std::vector<portalkit::WindowRef> boxOwners;
    int loginDialogs = 0;
    portalkit::WindowRef loginOwner = 0;
    std::vector<portalkit::PayRecord> payDialogs;
    std::vector<portalkit::PopupConfig> popups;
    std::vector<portalkit::PopupMode> popupModes;
    std::vector<portalkit::BubbleConfig> bubbles;
    int uiThreadEnds = 0;
    int antiAddictionCloses = 0;
    // What the login dialog hands the callback; what the pay page reports.
    std::string loginData;
    int payCode = 90002;

    size_t popupCount() {
        std::lock_guard<std::mutex> hold(lock);
        return popups.size();
    }
    size_t bubbleCount() {
        std::lock_guard<std::mutex> hold(lock);
        return bubbles.size();
    }
    size_t boxCount() {
        std::lock_guard<std::mutex> hold(lock);
        return boxes.size();
    }
};

// A desktop of a few processes' windows.
class FakeWindows : public portalkit::GameWindows {
public:
    void add(int pid, portalkit::WindowRef w, bool visible, const std::string& title = "window") {
        std::lock_guard<std::mutex> hold(m_lock);
        m_windows[pid].push_back(w);
        if (visible)
            m_visible.insert(w);
        m_titles[w] = title;
    }
    std::vector<portalkit::WindowRef> windowsOf(int pid) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_windows[pid];
    }
    bool isVisible(portalkit::WindowRef w) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_visible.count(w) > 0;
    }
    void hide(portalkit::WindowRef w) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_visible.erase(w);
        events.push_back("hide " + std::to_string(w));
    }
    void show(portalkit::WindowRef w) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_visible.insert(w);
        events.push_back("show " + std::to_string(w));
    }
    void restore(portalkit::WindowRef w) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_visible.insert(w);
        events.push_back("restore " + std::to_string(w));
    }
    std::string title(portalkit::WindowRef w) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_titles[w];
    }
    bool area(portalkit::WindowRef w, int& x, int& y, int& width, int& height) override {
        std::lock_guard<std::mutex> hold(m_lock);
        x = y = 0;
        width = 640;
        height = 480;
        return m_titles.count(w) > 0;
    }
    std::vector<std::string> eventList() {
        std::lock_guard<std::mutex> hold(m_lock);
        return events;
    }

private:
    std::mutex m_lock;
    std::map<int, std::vector<portalkit::WindowRef>> m_windows;
    std::set<portalkit::WindowRef> m_visible;
    std::map<portalkit::WindowRef, std::string> m_titles;
    std::vector<std::string> events;
};

class FakeProcesses : public portalkit::ProcessControl {
public:
    bool terminate(int pid) override {
        std::lock_guard<std::mutex> hold(lock);
        terminated.push_back(pid);
        return true;
    }
    void terminateSelf() override { ++selfEnds; }

    std::mutex lock;
    std::vector<int> terminated;
    std::atomic<int> selfEnds{0};
};

class SdkTest : public kivotest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the environment file; hosts point at hostPort.
    void writeEnv(const std::string& hostPort, const std::string& extra = "logLevel=DEBUG\n");
    // The debug log of today ("" when none).
    std::string debugLogText();

    std::string programDir;
    UiRecord ui;
    FakeWindows windows;
    FakeProcesses processes;
};

// The same with the sample platform playing the publisher's services.
class SdkPlatformTest : public SdkTest {
protected:
    void SetUp() override;

    // Requests of the platform to a path, as logged (JSON lines).
    std::vector<std::string> requestsTo(const std::string& path);
    // The raw query of the n-th request to a path ("" when none).
    std::string queryOf(const std::string& path, size_t n = 0);
    // Lines of the platform's SDK call log for a service.
    std::vector<std::string> sdkCalls(const std::string& service);
    // Init against the platform for a game.
    void initFor(const std::string& gameId);

    kivotest::SamplePlatform platform;
};

// A JSON string field of a one-line JSON text ("" when absent).
std::string jsonField(const std::string& line, const std::string& name);

}  // namespace sdktest
