#pragma once
// The window bus: how the system's programs find each other's windows and
// send them messages (the wire format is in winbus_wire.h).
//
// A BusWindow is an endpoint with a class and a title, served by the loop of
// the thread that created it: a Qt program attaches that loop to its event
// loop (oslayer/qt/busnotifier.h), a plain program calls BusLoop::run.
// sendMessage waits for the handler's result; while it waits, messages sent
// to the calling thread's own windows are still served, so two programs
// sending to each other do not deadlock. Posted messages that arrive during
// the wait are kept and handled afterwards by the loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/winbus_wire.h"

namespace kos {

class Event;  // oslayer/event.h

constexpr uint32_t kMsgDestroy = KIVO_BUS_MSG_DESTROY;
constexpr uint32_t kMsgPaint = KIVO_BUS_MSG_PAINT;
constexpr uint32_t kMsgClose = KIVO_BUS_MSG_CLOSE;
constexpr uint32_t kMsgCopyData = KIVO_BUS_MSG_COPYDATA;
constexpr uint32_t kMsgCommand = KIVO_BUS_MSG_COMMAND;
constexpr uint32_t kMsgUser = KIVO_BUS_MSG_USER;

constexpr int64_t kDefaultSendTimeoutMs = 30000;

struct BusMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint64_t dwData = 0;  // the code of a WM_COPYDATA record
    std::string data;     // the bytes of a WM_COPYDATA record
};

// A WM_COPYDATA message carrying `bytes` under `code`.
BusMessage copyDataMessage(uint64_t code, std::string_view bytes, uint64_t wParam = 0);

// A window found on the bus. Empty (false) when nothing was found.
struct WindowRef {
    std::string endpoint;  // socket name in the bus folder
    int pid = 0;           // process that owns the window
    uint64_t id = 0;       // names the window for its whole life, whatever its title
    std::wstring className;
    std::wstring title;
    explicit operator bool() const { return !endpoint.empty(); }
};

// The bus folder, created (mode 0700) when missing: $KIVO_BUS_DIR, else
// the runtime folder's "kivo-bus", else /tmp/kivo-bus-<uid>; where one of
// the last two belongs to another user (or cannot be made), the user's own
// cache folder's "kivo-bus". Empty when none can be used.
std::string busDirectory();

// Bus names of class, title and lock names: the UTF-8 bytes, with control
// bytes, '%', '/' and '~' written as %XX.
std::string busNameEncode(std::wstring_view text);
// False when `name` is not a sound encoding.
bool busNameDecode(std::string_view name, std::wstring& text);

// The first live window whose class and title match without regard to ASCII
// case; an empty part matches anything. Sockets of dead programs met on the
// way are removed.
WindowRef findWindow(std::wstring_view className, std::wstring_view title);
// Every live window; dead sockets are removed.
std::vector<WindowRef> listWindows();
// The window still exists and accepts messages.
bool isWindow(const WindowRef& window);

enum class BusStatus {
    Ok,
    NoWindow,  // the window does not exist (any more)
    Timeout,   // no reply within the time-out
    Failed,    // the window went away without replying, or the bus failed
};

struct SendResult {
    BusStatus status = BusStatus::Failed;
    int64_t result = 0;  // the handler's result when status is Ok
    bool ok() const { return status == BusStatus::Ok; }
};

// Sends and waits for the result. The time-out is in the system's terms and
// passes through the time seam; a negative time-out waits without end.
// A window of the calling thread is called directly.
SendResult sendMessage(const WindowRef& window, const BusMessage& message, int64_t timeoutMs = kDefaultSendTimeoutMs);
// The same, but no longer waiting for the reply (Timeout) once stop is set.
SendResult sendMessage(const WindowRef& window, const BusMessage& message, int64_t timeoutMs, const Event* stop);
// Queues the message for the window and returns at once.
BusStatus postMessage(const WindowRef& window, const BusMessage& message);

// The number for a message name, the same in every process; 0xC000..0xFFFF.
uint32_t registerWindowMessage(std::wstring_view name);

// Where the bus reports what it drops (malformed frames, foreign peers).
// The default writes a line to stderr.
void setBusLogger(std::function<void(const std::string&)> logger);

using BusHandler = std::function<int64_t(const BusMessage&)>;

class BusLoop;

class BusWindow {
public:
    // Creates the window on the calling thread's loop; null when the bus
    // folder is unusable or the names do not fit in a socket name.
    static std::unique_ptr<BusWindow> create(std::wstring_view className, std::wstring_view title, BusHandler handler);
    ~BusWindow();
    BusWindow(const BusWindow&) = delete;
    BusWindow& operator=(const BusWindow&) = delete;

    WindowRef ref() const;
    bool alive() const;
    // Renames the window; false (and the old title kept) when it fails.
    bool setTitle(std::wstring_view title);
    // Stops serving and removes the socket. Safe inside the window's own
    // handler: the message being handled still gets its reply.
    void destroy();

    struct Impl;

private:
    explicit BusWindow(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// The loop that serves the windows of one thread. Use it on that thread only.
class BusLoop {
public:
    // The calling thread's loop, made on first use.
    static BusLoop& current();

    // Readable while something waits to be served (for a socket notifier).
    int fd() const;
    // Serves whatever is ready, without blocking.
    void dispatchPending();
    // Serves until quit(); returns the quit code.
    int run();
    // Ends run() once the message being handled returns.
    void quit(int code);

    struct Impl;
    explicit BusLoop(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace kos
