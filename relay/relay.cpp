#include "relay.h"

#include <algorithm>
#include <cstring>

#include "crashdump/crashsnap.h"
#include "oslayer/clock.h"
#include "oslayer/crashhandler.h"
#include "oslayer/instancelock.h"
#include "protocol/relaydefs.h"

namespace relay {
namespace {

// Texts of the window's menu and about box. Nothing is drawn on Linux, but
// they stay the program's own.
[[maybe_unused]] constexpr const char* kMenuFile = "文件(&F)";
[[maybe_unused]] constexpr const char* kMenuExit = "退出(&X)";
[[maybe_unused]] constexpr const char* kMenuHelp = "帮助(&H)";
[[maybe_unused]] constexpr const char* kMenuAbout = "关于(&A) ...";
[[maybe_unused]] constexpr const char* kAboutCaption = "关于 KivoNetRender";
[[maybe_unused]] constexpr const char* kAboutText = "KivoNetRender，1.0 版";
[[maybe_unused]] constexpr const char* kAboutOk = "确定";

// Reads a received record, never past the bytes that came with it.
class Received {
public:
    explicit Received(std::string_view bytes) : m_bytes(bytes) {}

    // A 32-bit field; 0 when it did not arrive whole.
    uint32_t u32(size_t offset) const {
        if (offset + 4 > m_bytes.size())
            return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(m_bytes[offset + static_cast<size_t>(i)]);
        return v;
    }

    // Copies the text of a 260-byte field into `out`: up to its zero, at
    // most 259 bytes, so the copy always ends with a zero byte.
    void text(size_t offset, char* out) const {
        if (offset >= m_bytes.size())
            return;
        size_t avail = std::min(m_bytes.size() - offset, LAUNCHER_TEXT_SIZE - 1);
        const char* src = m_bytes.data() + offset;
        const void* zero = std::memchr(src, 0, avail);
        size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - src) : avail;
        std::memcpy(out, src, n);
        out[n] = '\0';
    }

private:
    std::string_view m_bytes;
};

void putU32(char* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
}

template <typename Record>
std::string asBytes(const Record& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace

std::string buildVersionInfo(std::string_view received) {
    // Byte for byte; a short record is completed with zeros.
    std::string out(sizeof(LauncherVersionInfo), '\0');
    std::memcpy(out.data(), received.data(), std::min(received.size(), out.size()));
    return out;
}

std::string buildUpdateProgress(std::string_view received) {
    Received in(received);
    UpdateProgressData r{};
    char* p = reinterpret_cast<char*>(&r);
    putU32(p + offsetof(UpdateProgressData, gameId), in.u32(0));
    putU32(p + offsetof(UpdateProgressData, done), in.u32(4));
    putU32(p + offsetof(UpdateProgressData, total), in.u32(8));
    in.text(offsetof(UpdateProgressData, text), r.text);
    return asBytes(r);
}

std::string buildUpdateResult(std::string_view received, int32_t& result) {
    Received in(received);
    LauncherUpdateResult r{};
    char* p = reinterpret_cast<char*>(&r);
    for (size_t off = 0; off < offsetof(LauncherUpdateResult, info); off += 4)
        putU32(p + off, in.u32(off));
    in.text(offsetof(LauncherUpdateResult, info), r.info);
    in.text(offsetof(LauncherUpdateResult, localVersion), r.localVersion);
    in.text(offsetof(LauncherUpdateResult, serverVersion), r.serverVersion);
    in.text(offsetof(LauncherUpdateResult, text4), r.text4);
    in.text(offsetof(LauncherUpdateResult, text5), r.text5);
    result = static_cast<int32_t>(in.u32(offsetof(LauncherUpdateResult, result)));
    return asBytes(r);
}

bool CoreWindow::create() {
    m_window = kos::BusWindow::create(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE,
                                      [this](const kos::BusMessage& m) { return windowProc(m); });
    return m_window != nullptr;
}

int64_t CoreWindow::windowProc(const kos::BusMessage& m) {
    switch (m.message) {
    case kos::kMsgCopyData: relayCopyData(m); return 0;
    case kos::kMsgCommand:
        switch (m.wParam & 0xFFFF) {
        case RELAY_COMMAND_ABOUT:
            // The about box is modal and needs a screen; the hidden relay has
            // none, so the command does nothing visible.
            return 0;
        case RELAY_COMMAND_EXIT: destroyWindow(); return 0;
        default: return 0;
        }
    case kos::kMsgPaint: return 0;
    case kos::kMsgDestroy:
        m_closing = true;
        kos::BusLoop::current().quit(RELAY_EXIT_OK);
        return 0;
    case kos::kMsgClose: destroyWindow(); return 0;
    default: return 0;
    }
}

void CoreWindow::destroyWindow() {
    if (m_window)
        m_window->destroy();
    m_closing = true;
    kos::BusLoop::current().quit(RELAY_EXIT_OK);
}

void CoreWindow::relayCopyData(const kos::BusMessage& m) {
    std::string record;
    uint64_t wParam = 0;
    uint64_t code = 0;
    switch (m.dwData) {
    case RELAY_CODE_VERSION_INFO:
        record = buildVersionInfo(m.data);
        code = WM_COPYDATA_GAME_VERSION;
        break;
    case RELAY_CODE_UPDATE_PROGRESS:
        record = buildUpdateProgress(m.data);
        code = LOBBY_CODE_UPDATE_PROGRESS;
        wParam = 1;
        break;
    case RELAY_CODE_UPDATE_RESULT: {
        int32_t result = 0;
        record = buildUpdateResult(m.data, result);
        code = WM_PLATFORM_UPDATE_GAME;
        wParam = static_cast<uint64_t>(static_cast<int64_t>(result));
        break;
    }
    default: return;
    }
    if (m_closing)
        return;
    // The launcher waits meanwhile: its send returns only after this.
    int waits = 0;
    while (!kos::findWindow({}, LOBBY_WINDOW_TITLE) && waits < RELAY_LOBBY_WAITS) {
        kos::sleepMs(RELAY_LOBBY_WAIT_MS);
        ++waits;
    }
    kos::WindowRef lobby = kos::findWindow({}, LOBBY_WINDOW_TITLE);
    if (!lobby)
        return;
    kos::sendMessage(lobby, kos::copyDataMessage(code, record, wParam));
}

int runRelay(int argc, char** argv) {
    // A crash writes its dump (when the writer is there) and ends the
    // relay: nothing follows it, so there is no helper.
    kos::CrashHandlerSetup crash;
    crash.writer = kos::loadCrashDumpWriter(CRASHSNAP_LIBRARY, CRASHSNAP_EXPORT);
    kos::installCrashHandler(crash);

    kos::InstanceLock instance;
    if (instance.acquire(RELAY_INSTANCE_LOCK, RELAY_INSTANCE_WAIT_MS) != kos::LockResult::Acquired)
        return RELAY_EXIT_REFUSED;
    // The whole text after the program name must be "-runcore".
    if (argc != 2 || std::strcmp(argv[1], RELAY_RUN_OPTION) != 0)
        return RELAY_EXIT_REFUSED;
    CoreWindow core;
    if (!core.create())
        return RELAY_EXIT_OK;
    int code = kos::BusLoop::current().run();
    instance.release();
    return code;
}

}  // namespace relay
