/*
 * Checks a bus on which programs own windows, named by class and title, and reach one another
 * through Unix sockets in a private folder. Tests that need a second party put a window on another
 * thread, in a forked child or behind a raw socket, then send (wait for a result) or post (do not
 * wait) and compare what arrived. A thread that owns a window must serve it: messages from
 * elsewhere are handled while it dispatches its loop or waits in a send of its own. The cases go
 * from names and folder rules through finding and messaging to waiting in both directions and
 * broken frames.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include "busfixtures.h"
#include "oslayer/instancelock.h"
#include "oslayer/winbus.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using kivotest::ServedWindow;

namespace {

// Fixture that keeps the lines the bus logs, so that a test can tell whether a frame was reported
// and not just dropped. The bus folder lies inside the sandbox, which lets tests plant, inspect
// and remove entries there.
class WinBus : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        // The logger captures this fixture, so TearDown has to take it out again before the
        // fixture goes. It can be called from the thread that serves a window, hence the lock
        // around the push.
        kos::setBusLogger([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        });
    }
    void TearDown() override { kos::setBusLogger({}); }

    // Returns a copy made under the lock, so a test can count or read lines while a window's
    // thread is still logging.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // An endpoint is the bare file name of a window's socket. The path is right only while the bus
    // folder is the sandbox's "bus".
    std::string busPath(const kos::WindowRef& w) { return sandbox.path("bus/" + w.endpoint); }

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// A raw client speaking to a window's socket, for frames no sender of ours
// would write.
class RawClient {
public:
    // SOCK_SEQPACKET keeps message borders, so one send here is one frame at the window, however
    // short or wrong it is. The address is zeroed and at most its size minus one is copied, which
    // keeps the path terminated. The outcome of connect is stored, as a constructor cannot use
    // ASSERT.
    explicit RawClient(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // The object owns the descriptor. A copy would close the same number twice, which is why the
    // lists of idle clients hold it by unique_ptr.
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a connection the window has already closed into a false result;
        // without it SIGPIPE would end the whole test program.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Bytes of the answer; -1 on error, 0 when the window closed the
    // connection without answering.
    ssize_t receive() {
        // Ten seconds at most, so a window that neither answers nor closes gives -1 and a failed
        // check, not a test that hangs.
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        return ::recv(m_fd, buf, sizeof buf, 0);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Builds a whole frame, the encoded header followed by the data. The length field is taken from
// the real data size, so the result is consistent and a test spoils one field at a time. It sets
// no size limit, which the oversized case relies on.
std::string frame(uint32_t kind, uint32_t message, const std::string& data, uint64_t dwData = 0) {
    kivo_bus_header h{};
    h.magic = KIVO_BUS_MAGIC;
    h.kind = kind;
    h.sequence = 7;
    h.message = message;
    h.dwdata = dwData;
    h.data_length = static_cast<uint32_t>(data.size());
    std::string out(KIVO_BUS_HEADER_SIZE, '\0');
    kivo_bus_encode_header(reinterpret_cast<unsigned char*>(out.data()), &h);
    return out + data;
}

// Test data in which lost, moved or swapped blocks show. i * 131 alone repeats after 256 bytes, so
// i >> 8 is added: with seed 1, byte 0 is 17 and byte 256 is 18.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- names

TEST(WinBusNames, RegisteredMessagesAreStableAndCaseBlind) {
    // The numbers are part of the wire: other programs compute them too.
    EXPECT_EQ(kos::registerWindowMessage(L"kivolobby"), 0xCA1Eu);
    EXPECT_EQ(kos::registerWindowMessage(L"KivoLoginClose"), 0xFA69u);
    EXPECT_EQ(kos::registerWindowMessage(L"Kivo.net.active.instance"), 0xC382u);
    EXPECT_EQ(kos::registerWindowMessage(L"KIVOLOBBY"), kos::registerWindowMessage(L"kivolobby"));
    // For other names only the range is fixed, 0xC000 to 0xFFFF. The empty name and a non-ASCII
    // one must fall into it too.
    for (const wchar_t* name : {L"", L"x", L"登录", L"a very long message name with blanks"}) {
        uint32_t n = kos::registerWindowMessage(name);
        EXPECT_GE(n, 0xC000u) << n;
        EXPECT_LE(n, 0xFFFFu) << n;
    }
}

// An encoded name becomes part of a socket's file name, in which '~' separates the class from the
// title. Hence neither '/' nor '~' may come through unescaped, and decoding must give back the
// very same text, even for "..", control characters and the empty name.
TEST(WinBusNames, EncodingRoundTripsAndStaysOneFileName) {
    for (const wchar_t* text : {L"", L"KIVO_PLATFORM_CORE", L"Kivo.Platform.Core", L"IE Browser - KivoNetHelper",
                                L"a/b~c%d\\e", L"游戏登录器", L"..", L"\x01\x7F"}) {
        std::string enc = kos::busNameEncode(text);
        EXPECT_EQ(enc.find('/'), std::string::npos) << enc;
        EXPECT_EQ(enc.find('~'), std::string::npos) << enc;
        std::wstring back;
        ASSERT_TRUE(kos::busNameDecode(enc, back)) << enc;
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(kos::busNameEncode(L"Kivo.Platform.Core"), "Kivo.Platform.Core");
    EXPECT_EQ(kos::busNameEncode(L"a/b"), "a%2Fb");
    std::wstring out;
    // Characters beyond ASCII stay as they are, in UTF-8. Escaping them would triple the length of
    // names that have to fit into one file name.
    EXPECT_EQ(kos::busNameEncode(L"游戏"), "游戏");
    // The percent sign is escaped as well, otherwise a title that really contains "%2F" would
    // decode to a slash.
    EXPECT_EQ(kos::busNameEncode(L"\x01%~"), "%01%25%7E");
    // The decoder refuses what the encoder would not write: an escape cut short ("%4", "%"), one
    // with a digit that is not hex ("%G1"), and characters that should have been escaped.
    for (const char* bad : {"%4", "%G1", "%", "a/b", "a~b", "a\x01"})
        EXPECT_FALSE(kos::busNameDecode(bad, out)) << bad;
}

// ---------------------------------------------------------------- folder

TEST_F(WinBus, FolderIsPrivate) {
    ::chmod(sandbox.path("bus").c_str(), 0755);
    // The folder was opened to 0755 just before. Asking for it must close it to 0700 again, so an
    // existing folder is put right and not merely accepted.
    EXPECT_EQ(kos::busDirectory(), sandbox.path("bus"));
    struct stat st {};
    ASSERT_EQ(::stat(sandbox.path("bus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // With the variable gone the folder comes from the runtime directory, where it must get the
    // same mode.
    sandbox.unsetEnv("KIVO_BUS_DIR");
    EXPECT_EQ(kos::busDirectory(), sandbox.path("runtime/kivo-bus"));
    ASSERT_EQ(::stat(sandbox.path("runtime/kivo-bus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WinBus, FolderThatIsALinkIsRefused) {
    fs::create_directories(sandbox.path("elsewhere"));
    fs::create_directory_symlink(sandbox.path("elsewhere"), sandbox.path("linked"));
    sandbox.setEnv("KIVO_BUS_DIR", sandbox.path("linked"));
    // An empty path is how busDirectory says there is no usable folder. Creating then gives null
    // and finding gives an empty reference, so callers see an ordinary failure.
    EXPECT_EQ(kos::busDirectory(), "");
    EXPECT_EQ(kos::BusWindow::create(L"C", L"T", {}), nullptr);
    EXPECT_FALSE(kos::findWindow(L"C", L"T"));
}

// Without a runtime folder the bus folder is /tmp/kivo-bus-<uid>. Another
// user who makes that first cannot turn the bus off: it moves to a folder of
// the user's own, the same for every program of that user, so that two
// lobbies still find each other (and each other's single-instance lock).
TEST_F(WinBus, AFolderSquattedInTmpGivesWayToOneOfTheUsersOwn) {
    // As root the user is one that runs no programs here, the squatter another;
    // otherwise the user is this one and a link stands where the folder belongs.
    const bool root = kivotest::Sandbox::otherUserIsReal();
    const uid_t user = root ? kivotest::Sandbox::kOtherUser - 1 : ::geteuid();
    const std::string squatted = "/tmp/kivo-bus-" + std::to_string(user);
    // This is a real path outside the sandbox, and the test removes it at the end, so it must not
    // touch one that was there before. symlink_status looks at the entry itself, which also
    // catches a link whose target is gone.
    if (fs::exists(fs::symlink_status(squatted)))
        GTEST_SKIP() << squatted << " is there already";
    if (root) {
        ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
        ASSERT_EQ(::chown(squatted.c_str(), kivotest::Sandbox::kOtherUser, kivotest::Sandbox::kOtherUser), 0);
        // The replacement folder is made below the cache directory by the chosen user, who
        // therefore has to own that directory.
        ASSERT_EQ(::chown(sandbox.path("cache").c_str(), user, user), 0);
    } else {
        fs::create_directories(sandbox.path("elsewhere"));
        fs::create_directory_symlink(sandbox.path("elsewhere"), squatted);
    }
    sandbox.unsetEnv("KIVO_BUS_DIR");
    sandbox.unsetEnv("XDG_RUNTIME_DIR");
    const std::string own = sandbox.path("cache/kivo-bus");
    const bool agreed = sandbox.asOtherUser(
        [&] {
            kos::InstanceLock first, second;
            // Asking twice covers both making the folder and finding it made. The two locks then
            // show that the agreed folder works: the first gets the name, the second finds it
            // busy.
            return kos::busDirectory() == own && kos::busDirectory() == own &&
                   first.acquire(L"Kivo.net", 0) == kos::LockResult::Acquired &&
                   second.acquire(L"Kivo.net", 0) == kos::LockResult::Busy;
        },
        user);
    // Removed before the checks, so a failing one cannot leave the entry in /tmp for the next run.
    // For a link, remove takes the link and leaves its target.
    fs::remove(squatted);
    EXPECT_TRUE(agreed);
    struct stat st {};
    // lstat does not follow links, so a link in place of the folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (!root) {
        EXPECT_TRUE(fs::is_empty(sandbox.path("elsewhere"))) << "the bus went through the link";
    }
}

// ---------------------------------------------------------------- finding

TEST_F(WinBus, FindWindowMatchesWithoutCaseAndEmptyPartsMatchAnything) {
    auto relay = kos::BusWindow::create(L"KIVO_PLATFORM_CORE", L"Kivo.Platform.Core", {});
    ASSERT_TRUE(relay);
    struct Case {
        const wchar_t* cls;
        const wchar_t* title;
        bool found;
    } cases[] = {
        {L"KIVO_PLATFORM_CORE", L"Kivo.Platform.Core", true},
        {L"kivo_platform_core", L"KIVO.PLATFORM.CORE", true},
        {L"", L"kivo.platform.core", true},
        {L"Kivo_Platform_Core", L"", true},
        {L"", L"", true},
        {L"KIVO_PLATFORM", L"", false},
        {L"", L"Kivo.Platform.Cor", false},
        {L"KIVO_PLATFORM_CORE", L"KivoNetPlatform", false},
    };
    // One window is tested against every pair. Both parts must match in full: "Kivo.Platform.Cor"
    // lacks a single letter and finds nothing, and a right class does not make up for a wrong
    // title. The reference carries the names as the window was created, not as they were asked
    // for.
    for (const auto& c : cases) {
        kos::WindowRef w = kos::findWindow(c.cls, c.title);
        EXPECT_EQ(static_cast<bool>(w), c.found) << kos::busNameEncode(c.cls) << "/" << kos::busNameEncode(c.title);
        if (w) {
            EXPECT_EQ(w.title, L"Kivo.Platform.Core");
            EXPECT_EQ(w.className, L"KIVO_PLATFORM_CORE");
            EXPECT_EQ(w.pid, ::getpid());
        }
    }
}

TEST_F(WinBus, SocketsOfDeadProgramsAreRemovedWhenMet) {
    // A socket left behind: bound and listened on, then its owner went.
    const std::string stale = sandbox.path("bus/w999999-1~KIVO_PLATFORM_CORE~Kivo.Platform.Core");
    {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
    // Closing a Unix socket does not delete its file. The entry stays, but nobody accepts a
    // connection there, and that tells a dead window from a live one.
    ASSERT_TRUE(fs::exists(stale));
    EXPECT_FALSE(kos::findWindow(L"KIVO_PLATFORM_CORE", L""));
    EXPECT_FALSE(fs::exists(stale));

    // A live window of the same names is found past a stale one.
    {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
        // This bind also depends on the removal above, because binding to a path that still exists
        // fails with "address in use". The socket never listens, so connecting to it is refused
        // just the same.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    auto live = kos::BusWindow::create(L"KIVO_PLATFORM_CORE", L"Kivo.Platform.Core", {});
    ASSERT_TRUE(live);
    EXPECT_EQ(kos::findWindow(L"KIVO_PLATFORM_CORE", L"").endpoint, live->ref().endpoint);
    // A search may stop at the live window before it meets the stale entry, as folder order is not
    // fixed. Listing goes through all the entries, so the file must be gone after it.
    auto all = kos::listWindows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].endpoint, live->ref().endpoint);
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(WinBus, UnrelatedFilesInTheFolderAreLeftAlone) {
    // Names that come close to a window's but break its form, for instance in the number or by a
    // leading dot, and a lock's name, which shares the folder. None of them accepts a connection,
    // so a loose name check would delete them as dead windows.
    for (const char* name : {"notes.txt", "w12-zz~a~b", "wx-1~a~b", ".w1-1", "lock~Kivo.Platform.Core"})
        kivotest::writeFile(sandbox.path(std::string("bus/") + name), "x");
    // Empty class and title match any window, so this would return whichever of the files was
    // wrongly taken for one.
    EXPECT_FALSE(kos::findWindow(L"", L""));
    EXPECT_TRUE(kos::listWindows().empty());
    for (const char* name : {"notes.txt", "w12-zz~a~b", "wx-1~a~b", ".w1-1", "lock~Kivo.Platform.Core"})
        EXPECT_TRUE(fs::exists(sandbox.path(std::string("bus/") + name))) << name;
}

TEST_F(WinBus, LongAndWideNamesWork) {
    // Longer than a socket address can hold, so reached another way.
    std::wstring cls = L"游戏登录器窗口类别名称";
    // In UTF-8 the class takes 33 bytes and this title 59. Those 92 bytes, with the folder and the
    // id part in front, exceed the 108 bytes that a socket address holds on Linux.
    std::wstring title = L"某某游戏登录器 - 版本 1.0.0.0 - 正在检查更新";
    ServedWindow w(cls, title, [](const kos::BusMessage& m) { return static_cast<int64_t>(m.data.size()); });
    ASSERT_TRUE(w.ref());
    // Guards the premise: with a shorter sandbox path the test would pass without ever taking the
    // long way.
    ASSERT_GT(busPath(w.ref()).size(), sizeof(sockaddr_un{}.sun_path));
    kos::WindowRef found = kos::findWindow(cls, title);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.title, title);
    auto r = kos::sendMessage(found, kos::copyDataMessage(1, "abc"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 3);
}

TEST_F(WinBus, NamesTooLongForTheFolderAreRefused) {
    // 200 characters of three bytes each make 600 bytes, well above the 255 that a Linux file name
    // usually may have.
    std::wstring huge(200, L'字');
    EXPECT_EQ(kos::BusWindow::create(L"C", huge, {}), nullptr);
    auto w = kos::BusWindow::create(L"C", L"short", {});
    ASSERT_TRUE(w);
    // A refused rename must leave the window under its old name, not half renamed or without a
    // socket.
    EXPECT_FALSE(w->setTitle(huge));
    EXPECT_EQ(w->ref().title, L"short");
}

TEST_F(WinBus, SetTitleRenamesTheWindow) {
    auto own = kos::BusWindow::create(L"Own", L"before", [](const kos::BusMessage&) { return 5; });
    ASSERT_TRUE(own->setTitle(L"KivoNetPlatform"));
    // The old title must stop matching at once. The reference found under the new one has to reach
    // the same handler, which the 5 proves.
    EXPECT_FALSE(kos::findWindow(L"", L"before"));
    kos::WindowRef found = kos::findWindow(L"", L"KivoNetPlatform");
    ASSERT_TRUE(found);
    EXPECT_EQ(found.className, L"Own");
    EXPECT_EQ(kos::sendMessage(found, kos::BusMessage{}).result, 5);
}

TEST_F(WinBus, AWindowKeepsItsIdThroughARename) {
    auto first = kos::BusWindow::create(L"Own", L"one", {});
    auto second = kos::BusWindow::create(L"Own", L"two", {});
    ASSERT_TRUE(first && second);
    // The title is part of what a rename changes, so callers that want to recognise a window again
    // compare the id.
    const uint64_t id = first->ref().id;
    EXPECT_NE(id, second->ref().id);
    EXPECT_EQ(kos::findWindow(L"", L"one").id, id);
    ASSERT_TRUE(first->setTitle(L"renamed"));
    EXPECT_EQ(first->ref().id, id);
    EXPECT_EQ(kos::findWindow(L"", L"renamed").id, id);
    for (const kos::WindowRef& w : kos::listWindows())
        EXPECT_EQ(w.id, w.title == L"renamed" ? id : second->ref().id);
    // An empty reference has id 0.
    EXPECT_EQ(kos::WindowRef{}.id, 0u);
}

// ---------------------------------------------------------------- messages

TEST_F(WinBus, SendCarriesEveryFieldAndReturnsTheResult) {
    ServedWindow w(L"C", L"T", [](const kos::BusMessage& m) { return m.lParam * 2; });
    ASSERT_TRUE(w.ref());
    // No data at all, a single byte, the size of a version record in the relay's tests, and the
    // largest the bus accepts.
    const size_t sizes[] = {0, 1, 1312, KIVO_BUS_MAX_DATA};
    for (size_t size : sizes) {
        // The size doubles as seed, so data left from an earlier round would not match. The
        // all-ones wParam would show a cut to 32 bits, and the negative lParam a lost sign: -21
        // has to come back as -42.
        kos::BusMessage m =
            kos::copyDataMessage(10025, pattern(size, static_cast<unsigned>(size)), 0xFFFFFFFFFFFFFFFFull);
        m.lParam = -21;
        auto r = kos::sendMessage(w.ref(), m);
        ASSERT_TRUE(r.ok()) << size;
        EXPECT_EQ(r.result, -42);
        kos::BusMessage got = w.received().back();
        EXPECT_EQ(got.message, kos::kMsgCopyData);
        EXPECT_EQ(got.wParam, 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(got.lParam, -21);
        EXPECT_EQ(got.dwData, 10025u);
        EXPECT_EQ(got.data, m.data) << size;
    }
    // Too much data is refused before anything is sent.
    auto r = kos::sendMessage(w.ref(), kos::copyDataMessage(1, std::string(KIVO_BUS_MAX_DATA + 1, 'x')));
    EXPECT_EQ(r.status, kos::BusStatus::Failed);
    EXPECT_EQ(kos::postMessage(w.ref(), kos::copyDataMessage(1, std::string(KIVO_BUS_MAX_DATA + 1, 'x'))),
              kos::BusStatus::Failed);
    // The count equals the number of rounds above, so neither of the refused messages reached the
    // handler.
    EXPECT_EQ(w.received().size(), std::size(sizes));
}

TEST_F(WinBus, PostIsDeliveredWithoutWaiting) {
    std::promise<void> release;
    // A shared_future can be copied, which a handler stored as a std::function needs; a plain
    // future cannot.
    std::shared_future<void> released = release.get_future().share();
    ServedWindow w(L"C", L"T", [released](const kos::BusMessage&) {
        released.wait();
        return 0;
    });
    kos::BusMessage m;
    m.message = 9038;
    m.wParam = 3;
    // The handler is blocked, yet both posts return at once.
    EXPECT_EQ(kos::postMessage(w.ref(), m), kos::BusStatus::Ok);
    EXPECT_EQ(kos::postMessage(w.ref(), m), kos::BusStatus::Ok);
    // From here both messages can be handled; the second had to wait its turn while the first held
    // the handler.
    release.set_value();
    ASSERT_TRUE(w.waitForCount(2, 10000));
    EXPECT_EQ(w.received()[1].message, 9038u);
    EXPECT_EQ(w.received()[1].wParam, 3u);
}

TEST_F(WinBus, MissingAndDestroyedWindows) {
    kos::WindowRef nobody;
    // A default reference names no window, and both calls report that by status instead of trying
    // to connect.
    EXPECT_EQ(kos::sendMessage(nobody, kos::BusMessage{}).status, kos::BusStatus::NoWindow);
    EXPECT_EQ(kos::postMessage(nobody, kos::BusMessage{}), kos::BusStatus::NoWindow);

    kos::WindowRef gone;
    {
        ServedWindow w(L"C", L"T");
        gone = w.ref();
        EXPECT_TRUE(kos::isWindow(gone));
        EXPECT_TRUE(fs::exists(busPath(gone)));
    }
    // Leaving the block destroyed the window and with it the socket file, so the old reference is
    // answered with NoWindow straight away and not after a timeout.
    EXPECT_FALSE(kos::isWindow(gone));
    EXPECT_FALSE(fs::exists(busPath(gone)));
    EXPECT_EQ(kos::sendMessage(gone, kos::BusMessage{}).status, kos::BusStatus::NoWindow);
    EXPECT_EQ(kos::postMessage(gone, kos::BusMessage{}), kos::BusStatus::NoWindow);
    EXPECT_FALSE(kos::findWindow(L"C", L"T"));
}

TEST_F(WinBus, SendTimesOutWhenTheHandlerDoesNotReturn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ServedWindow w(L"C", L"T", [released](const kos::BusMessage&) {
        released.wait();
        return 1;
    });
    // 100 ms is enough, as the handler cannot return before release is set. A timeout ends just
    // the sender's wait; the handler goes on running.
    EXPECT_EQ(kos::sendMessage(w.ref(), kos::BusMessage{}, 100).status, kos::BusStatus::Timeout);
    release.set_value();
    // The window serves again once its handler has returned.
    EXPECT_EQ(kos::sendMessage(w.ref(), kos::BusMessage{}).result, 1);
}

TEST_F(WinBus, OwnWindowIsCalledDirectlyAndOwnPostsWaitForTheLoop) {
    std::vector<uint32_t> seen;
    auto w = kos::BusWindow::create(L"C", L"T", [&](const kos::BusMessage& m) {
        seen.push_back(m.message);
        return 77;
    });
    ASSERT_TRUE(w);
    kos::BusMessage m;
    m.message = 1;
    // Sender and owner are the same thread here. A send that went through the socket would wait
    // for a loop this thread is not running, so the handler is called directly.
    EXPECT_EQ(kos::sendMessage(w->ref(), m).result, 77);
    m.message = 2;
    EXPECT_EQ(kos::postMessage(w->ref(), m), kos::BusStatus::Ok);
    // The post was accepted but has not run: a post never calls the handler from inside
    // postMessage, even on the owner's own thread.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1}));
    kos::BusLoop::current().dispatchPending();
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(WinBus, HandlerMayDestroyItsOwnWindow) {
    std::unique_ptr<kos::BusWindow>* self = nullptr;
    std::promise<kos::WindowRef> made;
    std::thread t([&] {
        std::unique_ptr<kos::BusWindow> w;
        // The handler needs the pointer that create() has yet to return, so it goes through the
        // address of w. That is filled in before the loop runs and thus before a message is
        // handled.
        self = &w;
        w = kos::BusWindow::create(L"C", L"T", [&](const kos::BusMessage& m) -> int64_t {
            if (m.message == kos::kMsgClose) {
                (*self)->destroy();
                // destroy() ends the window while w still owns the object, so the running handler
                // can finish. Its 9 must still reach the sender, although the window it was sent
                // to is gone by then.
                kos::BusLoop::current().quit(0);
                return 9;
            }
            return 0;
        });
        made.set_value(w->ref());
        kos::BusLoop::current().run();
    });
    kos::WindowRef ref = made.get_future().get();
    kos::BusMessage close;
    close.message = kos::kMsgClose;
    auto r = kos::sendMessage(ref, close);
    // The thread works with locals of this test through references, so it has to end before they
    // do.
    t.join();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 9);
    EXPECT_FALSE(kos::isWindow(ref));
}

// ---------------------------------------------------------------- waiting

TEST_F(WinBus, ThreadsSendingToEachOtherAtOnceDoNotDeadlock) {
    // Each thread owns a window and sends to the other's while the other
    // sends to it; each wait must serve the other's message.
    std::promise<kos::WindowRef> refA, refB;
    std::shared_future<kos::WindowRef> fa = refA.get_future().share(), fb = refB.get_future().share();
    std::atomic<int> arrived{0}, finished{0};
    auto side = [&](const wchar_t* title, std::promise<kos::WindowRef>& mine, std::shared_future<kos::WindowRef> other,
                    int64_t answer) {
        auto w = kos::BusWindow::create(L"C", title, [answer](const kos::BusMessage&) { return answer; });
        mine.set_value(w->ref());
        kos::WindowRef peer = other.get();
        // Both sides spin until two have arrived, which brings the two sends close together in
        // time. Without that one could be over before the other starts, and nothing would be
        // tested.
        ++arrived;
        while (arrived.load() < 2) {
        }
        kos::BusMessage m;
        m.message = kos::kMsgUser;
        // The 20 seconds turn a deadlock into a failed check.
        kos::SendResult r = kos::sendMessage(peer, m, 20000);
        // The window stays until the other side has its answer too.
        ++finished;
        // The other thread may still be waiting for this window's answer. Returning now would
        // destroy the window, and without dispatching nobody would serve it.
        while (finished.load() < 2)
            kos::BusLoop::current().dispatchPending();
        return r;
    };
    auto a = std::async(std::launch::async, side, L"A", std::ref(refA), fb, 1);
    auto b = std::async(std::launch::async, side, L"B", std::ref(refB), fa, 2);
    // Each side gets the other's number: a, whose window answers 1, receives 2.
    kos::SendResult ra = a.get(), rb = b.get();
    EXPECT_TRUE(ra.ok());
    EXPECT_EQ(ra.result, 2);
    EXPECT_TRUE(rb.ok());
    EXPECT_EQ(rb.result, 1);
}

TEST_F(WinBus, NestedSendsComeBackToTheWaitingThread) {
    // a's handler asks b, whose handler asks a again while a still waits.
    std::promise<kos::WindowRef> refA;
    auto fa = refA.get_future().share();
    // This window has to exist before a does, since a's thread sends to it. It therefore takes a's
    // reference through a future, which blocks until that window is made.
    ServedWindow b(L"C", L"B", [fa](const kos::BusMessage& m) -> int64_t {
        kos::BusMessage again;
        again.message = 2;
        again.lParam = m.lParam + 1;
        return kos::sendMessage(fa.get(), again).result * 10;
    });
    std::thread::id handledOn;
    std::thread t([&] {
        auto a = kos::BusWindow::create(L"C", L"A", [&](const kos::BusMessage& m) -> int64_t {
            handledOn = std::this_thread::get_id();
            return m.lParam + 100;
        });
        refA.set_value(a->ref());
        kos::BusMessage first;
        first.message = 1;
        first.lParam = 5;
        auto r = kos::sendMessage(b.ref(), first);
        EXPECT_TRUE(r.ok());
        // The 5 goes to b, which sends 6 back to a; a's handler answers 106, and b returns ten
        // times that, 1060.
        EXPECT_EQ(r.result, 1060);
        // The nested call ran on the very thread that was waiting in sendMessage, so a window's
        // handler stays on its owner's thread even then.
        EXPECT_EQ(handledOn, std::this_thread::get_id());
    });
    t.join();
}

TEST_F(WinBus, PostsArrivingDuringAWaitAreHandledAfterIt) {
    std::vector<std::string> order;
    std::promise<kos::WindowRef> refA;
    auto fa = refA.get_future().share();
    ServedWindow b(L"C", L"B", [fa](const kos::BusMessage&) -> int64_t {
        kos::BusMessage p;
        p.message = 10;
        // The post leaves before the send, so plain arrival order would handle it first. The
        // expected order shows that a wait serves sends and holds posts back.
        kos::postMessage(fa.get(), p);
        kos::BusMessage s;
        s.message = 20;
        kos::sendMessage(fa.get(), s);
        return 0;
    });
    std::thread t([&] {
        auto a = kos::BusWindow::create(L"C", L"A", [&](const kos::BusMessage& m) -> int64_t {
            order.push_back(m.message == 10 ? "post" : "send");
            return 0;
        });
        refA.set_value(a->ref());
        kos::sendMessage(b.ref(), kos::BusMessage{});
        order.push_back("returned");
        // The held post needs a dispatch of its own; coming back from sendMessage does not deliver
        // it.
        kos::BusLoop::current().dispatchPending();
    });
    t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"send", "returned", "post"}));
}

TEST_F(WinBus, ProgramsSendingToEachOtherAtOnceDoNotDeadlock) {
    int toChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    // Forked before this process has any bus state of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto w = kos::BusWindow::create(L"C", L"child", [](const kos::BusMessage&) { return 2; });
        kos::WindowRef parent;
        // Up to 2000 tries of 5 ms, about ten seconds, for the parent to make its window. Both
        // processes share the bus folder, so the names are all they need to meet.
        for (int i = 0; i < 2000 && !parent; ++i) {
            parent = kos::findWindow(L"C", L"parent");
            if (!parent)
                ::usleep(5000);
        }
        char go;
        // Blocks until the parent writes "g" just before its own send, so both sends run at about
        // the same time. _exit leaves without running the test framework's cleanup, of which the
        // child has a copy. Code 10 means the setup failed, 11 a wrong answer.
        if (!w || !parent || ::read(toChild[0], &go, 1) != 1)
            ::_exit(10);
        kos::BusMessage m;
        m.message = kos::kMsgUser;
        auto r = kos::sendMessage(parent, m, 20000);
        // Serve until the parent has its answer as well.
        pollfd p{toChild[0], POLLIN, 0};
        // poll with no wait returns 0 until the parent's second byte arrives. Up to then the child
        // keeps serving, as the parent may not have its answer yet.
        while (::poll(&p, 1, 0) == 0)
            kos::BusLoop::current().dispatchPending();
        ::_exit(r.ok() && r.result == 1 ? 0 : 11);
    }
    auto w = kos::BusWindow::create(L"C", L"parent", [](const kos::BusMessage&) { return 1; });
    ASSERT_TRUE(w);
    ASSERT_TRUE(kivotest::waitUntil([] { return static_cast<bool>(kos::findWindow(L"C", L"child")); }));
    kos::WindowRef peer = kos::findWindow(L"C", L"child");
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    kos::BusMessage m;
    m.message = kos::kMsgUser;
    auto r = kos::sendMessage(peer, m, 20000);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 2);
    ASSERT_EQ(::write(toChild[1], "d", 1), 1);
    // Serve until the child's own send has its answer.
    int status = 0;
    // Dispatching belongs inside the wait: the child might still be blocked in its send to this
    // window and would then never exit. WNOHANG keeps waitpid from blocking that dispatch.
    ASSERT_TRUE(kivotest::waitUntil([&] {
        kos::BusLoop::current().dispatchPending();
        return ::waitpid(child, &status, WNOHANG) == child;
    }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- frames

TEST_F(WinBus, MalformedFramesAreDroppedAndLogged) {
    ServedWindow w(L"C", L"T", [](const kos::BusMessage&) { return 1; });
    ASSERT_TRUE(w.ref());
    std::string good = frame(KIVO_BUS_KIND_SEND, 5, "data");
    // Overwrites one 32-bit field of a good frame, so each case differs from an accepted frame in
    // a single place. The offsets used are 0 for the magic, 4 for the kind, 48 for the data
    // length, and 20 and 52 for the reserved fields.
    auto with = [&](size_t offset, uint32_t v) {
        std::string f = good;
        kivo_bus_put32(reinterpret_cast<unsigned char*>(f.data()) + offset, v);
        return f;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"shorter than a header", good.substr(0, KIVO_BUS_HEADER_SIZE - 1)},
        {"wrong magic", with(0, 0x12345678)},
        {"reply sent to a window", with(4, KIVO_BUS_KIND_REPLY)},
        {"unknown kind", with(4, 9)},
        {"reserved field set", with(20, 1)},
        {"second reserved field set", with(52, 1)},
        {"length larger than the data", with(48, 5)},
        {"length smaller than the data", with(48, 3)},
        {"length beyond the limit", with(48, KIVO_BUS_MAX_DATA + 1)},
        {"oversized", frame(KIVO_BUS_KIND_SEND, 5, std::string(KIVO_BUS_MAX_DATA + 1, 'x'))},
    };
    // A new connection for each case, because the window closes the one that brought a bad frame.
    // The data is four bytes long, so lengths 3 and 5 are each wrong by just one.
    for (const auto& c : cases) {
        size_t logged = log().size();
        RawClient client(busPath(w.ref()));
        ASSERT_TRUE(client.connected()) << c.name;
        ASSERT_TRUE(client.send(c.bytes)) << c.name;
        EXPECT_EQ(client.receive(), 0) << c.name << ": the window must close without answering";
        // Read right after the close was seen, so the window has to log before it closes the
        // connection.
        EXPECT_GT(log().size(), logged) << c.name;
    }
    EXPECT_TRUE(w.received().empty());

    // A sound frame from the same kind of client is answered.
    RawClient client(busPath(w.ref()));
    ASSERT_TRUE(client.send(good));
    // The answer is a bare header: a result fits into it and no data goes back.
    EXPECT_EQ(client.receive(), static_cast<ssize_t>(KIVO_BUS_HEADER_SIZE));
    ASSERT_EQ(w.received().size(), 1u);
    EXPECT_EQ(w.received()[0].data, "data");
}

TEST_F(WinBus, SilentConnectionsDoNotStopTheWindow) {
    ServedWindow w(L"C", L"T", [](const kos::BusMessage&) { return 4; });
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(std::make_unique<RawClient>(busPath(w.ref())));
    // These connections never send a frame. A window that read from one of them until something
    // came would leave this send without an answer.
    EXPECT_EQ(kos::sendMessage(w.ref(), kos::BusMessage{}).result, 4);
    // Closing them all at once gives the window twenty ends without a frame, after which it must
    // still serve.
    idle.clear();
    EXPECT_EQ(kos::sendMessage(w.ref(), kos::BusMessage{}).result, 4);
}

TEST_F(WinBus, SilentPeersAreDroppedSoonAndNeverKeepOthersOut) {
    ServedWindow w(L"C", L"T", [](const kos::BusMessage&) { return 4; });
    // More silent peers than the window holds connections.
    std::vector<std::unique_ptr<RawClient>> idle;
    // Connecting has to succeed for all 400, even for those beyond what the window keeps open.
    for (int i = 0; i < 400; ++i) {
        idle.push_back(std::make_unique<RawClient>(busPath(w.ref())));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kos::sendMessage(w.ref(), kos::BusMessage{}, 5000).result, 4);
    // The sender must get in ahead of the silent peers and not wait until they have been dropped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Every one of them is let go without an answer within a few seconds.
    for (auto& client : idle)
        ASSERT_EQ(client->receive(), 0);
    // The clock has run since before the send and covers all 400 receives, so the peers must be
    // dropped together, not one time limit after another. A peer that was kept would make its
    // receive give -1 after ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}
