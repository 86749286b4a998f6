// The signal-safe tools of crash writers: text in fixed buffers, the maps
// parser, and calendar time without the C library's time-zone functions.
#include <time.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "oslayer/crashsafe.h"
#include "sandbox.h"

namespace cs = kos::crashsafe;

namespace {

// The add calls chain, each appending to the same buffer, and data() is a zero-terminated string
// at every stage.
TEST(CrashSafeText, NumbersAndCuts) {
    char buffer[64];
    cs::TextBuffer t(buffer, sizeof buffer);
    // The second argument is a least number of digits, not a limit: 0xABC with 8 is padded to
    // 00000ABC, while ~0ull with 4 still prints its sixteen digits.
    t.addHex(0xABC, 8).add(' ').addHex(0).add(' ').addHex(~0ull, 4).add(' ');
    // INT64_MIN has no positive counterpart in int64_t, so code that negates first and then prints
    // digits would overflow on it.
    t.addDec(-42).add(' ').addDec(INT64_MIN).add(' ').addUDec(7, 3);
    EXPECT_STREQ(t.data(), "00000ABC 0 FFFFFFFFFFFFFFFF -42 -9223372036854775808 007");
    EXPECT_FALSE(t.truncated());

    char small[8];
    cs::TextBuffer s(small, sizeof small);
    s.add("0123456789");
    EXPECT_STREQ(s.data(), "0123456");  // the last byte holds the zero
    EXPECT_TRUE(s.truncated());
    // Cutting to a length that fits also clears the truncation mark, so a writer can shorten a
    // text and go on with the same buffer.
    s.cut(3);
    EXPECT_STREQ(s.data(), "012");
    EXPECT_FALSE(s.truncated());
}

TEST(CrashSafeMaps, ParsesLinesAndFindsModules) {
    std::string text =
        "55d0a0000000-55d0a0001000 r--p 00000000 08:01 1234    /opt/kivo/kivolobby\n"
        "55d0a0001000-55d0a0005000 r-xp 00001000 08:01 1234    /opt/kivo/kivolobby\n"
        "55d0a0005000-55d0a0006000 rw-p 00005000 08:01 1234    /opt/kivo/kivolobby\n"
        "55d0a1000000-55d0a1021000 rw-p 00000000 00:00 0       [heap]\n"
        "7f0000000000-7f0000002000 rw-p 00000000 00:00 0 \n"
        "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0       [stack]\n"
        "garbage line\n"
        "7ffd10000000-7ffd10001000 r--p 00000000 00:00 0       [vvar]\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0  [vsyscall]\n"
        "7ffd20000000-7ffd20001000 r--p 00000000 00:00 0   /path/cut/by/the/buff";
    cs::MemoryMap maps[16];
    // Ten lines go in and the table has room for sixteen, so a lower count comes from rejected
    // lines alone. Rejected lines leave no gap: [vvar] stands after the garbage line and still
    // gets index 6.
    size_t n = cs::parseMemoryMaps(text.data(), text.size(), maps, 16);
    ASSERT_EQ(n, 8u);  // the bad line and the unfinished last one are left out
    EXPECT_STREQ(maps[0].path, "/opt/kivo/kivolobby");
    EXPECT_STREQ(maps[1].perms, "r-xp");
    EXPECT_EQ(maps[1].offset, 0x1000u);
    EXPECT_EQ(maps[1].inode, 1234u);
    // An anonymous mapping is a valid line without a path; it is kept, with an empty string.
    EXPECT_STREQ(maps[4].path, "");
    EXPECT_TRUE(maps[3].dumpable());
    EXPECT_FALSE(maps[6].dumpable());  // [vvar]
    EXPECT_FALSE(maps[7].dumpable());  // not readable

    // Only the first six entries are searched. The address lies between 0x55d0a0001000 and
    // 0x55d0a0005000, the code part of the program, which is entry 1.
    const cs::MemoryMap* hit = cs::findMap(maps, 6, 0x55d0a0002345);
    ASSERT_EQ(hit, &maps[1]);
    // The base is where the module's first mapping starts, not the start of the entry asked about:
    // entry 1 begins at 0x55d0a0001000, but the file's offset 0 is mapped at 0x55d0a0000000.
    EXPECT_EQ(cs::moduleBase(maps, 6, 1), 0x55d0a0000000u);
    // The heap belongs to no file, so it has no module base and gives 0.
    EXPECT_EQ(cs::moduleBase(maps, 6, 3), 0u);
    // The end of a range is exclusive: this address is the end of entry 2, and the heap starts
    // only at 0x55d0a1000000.
    EXPECT_EQ(cs::findMap(maps, 6, 0x55d0a0006000), nullptr);
    EXPECT_STREQ(cs::baseName(maps[0].path), "kivolobby");

    // Too many lines for the table: the first ones are kept.
    std::string again =
        "1000-2000 r--p 00000000 00:00 0 a\n"
        "2000-3000 r--p 00000000 00:00 0 b\n";
    EXPECT_EQ(cs::parseMemoryMaps(again.data(), again.size(), maps, 1), 1u);
}

TEST(CrashSafeMaps, ReadsThisProcess) {
    // Static storage keeps the megabyte of text and the large table off the stack.
    static char text[1 << 20];
    static cs::MemoryMap maps[8192];
    size_t length = 0;
    size_t n = cs::readMemoryMaps(text, sizeof text, maps, 8192, &length);
    ASSERT_GT(n, 3u);
    EXPECT_GT(length, 0u);
    const int local = 0;
    // The address of a local variable must fall into the running thread's stack, which gives a
    // known writable mapping to look for.
    const cs::MemoryMap* stack = cs::findMap(maps, n, reinterpret_cast<uint64_t>(&local));
    ASSERT_TRUE(stack);
    EXPECT_TRUE(stack->writable());
    char path[4096];
    ASSERT_GT(cs::programPath(path, sizeof path), 0u);
    // The address of a function leads to an executable mapping. Its path equals the program's only
    // while the function is linked into the test program itself; in a shared library it would be
    // that library's path.
    const cs::MemoryMap* code = cs::findMap(maps, n, reinterpret_cast<uint64_t>(&cs::programPath));
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->executable());
    EXPECT_STREQ(code->path, path);
}

TEST(CrashSafeThreads, ListsThreadsAndWhereBlockedOnesWait) {
    std::promise<void> go;
    // This thread stays blocked until the promise is fulfilled, so set_value() has to come before
    // join().
    std::thread waiter([f = go.get_future()]() mutable { f.wait(); });
    static cs::ThreadEntry threads[256];
    // The waiter is blocked once the kernel shows where it stands.
    size_t n = 0;
    const cs::ThreadEntry* seen = nullptr;
    // A new thread may not have reached its wait yet, so the list is taken again up to 500 times,
    // 10 ms apart, about five seconds in all.
    for (int i = 0; i < 500 && !seen; ++i) {
        n = cs::listThreads(threads, 256);
        for (size_t k = 0; k < n; ++k) {
            // The calling thread is running, not waiting, so it is skipped; a zero stack pointer
            // means that no position is known for that thread.
            if (threads[k].id != cs::threadId() && threads[k].sp != 0)
                seen = &threads[k];
        }
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen);
    EXPECT_GE(n, 2u);
    EXPECT_NE(seen->pc, 0u);
    static char text[1 << 20];
    static cs::MemoryMap maps[8192];
    size_t count = cs::readMemoryMaps(text, sizeof text, maps, 8192);
    // The waiter is still blocked here, so its stack pointer from the list still points into a
    // mapped stack.
    const cs::MemoryMap* stack = cs::findMap(maps, count, seen->sp);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(stack->writable());
    go.set_value();
    waiter.join();
}

TEST(CrashSafeMemory, CopiesReadableMemoryAndStopsAtTheRest) {
    static char page[8192];
    std::memset(page, 'k', sizeof page);
    char out[64];
    bool unsupported = false;
    EXPECT_EQ(cs::readMemory(reinterpret_cast<uint64_t>(page), out, sizeof out, &unsupported), sizeof out);
    EXPECT_FALSE(unsupported);
    EXPECT_EQ(out[63], 'k');
    // Address 16 is in the unmapped first page. The copy reports 0 bytes instead of faulting, and
    // the flag stays false: an unreadable address is not the same as a system that can't do such
    // reads.
    EXPECT_EQ(cs::readMemory(16, out, sizeof out, &unsupported), 0u);
    EXPECT_FALSE(unsupported);
}

struct CivilCase {
    // Seconds since 1970 in UTC, negative before it; the offset is in seconds east of UTC.
    int64_t unix;
    int64_t offset;
    cs::CivilTime want;
};

TEST(CrashSafeTime, CalendarFields) {
    // With eight hours added, 18:05:09 becomes 26:05:09, which is 02:05:09 on the next day. The
    // case of -1 needs division that rounds down: rounding toward zero would leave it on 1 January
    // 1970 with a negative second.
    const CivilCase cases[] = {
        {0, 0, {1970, 1, 1, 0, 0, 0}},
        {1551981909, 0, {2019, 3, 7, 18, 5, 9}},
        {951782400, 0, {2000, 2, 29, 0, 0, 0}},         // leap day of a 400-year
        {4107542399, 0, {2100, 2, 28, 23, 59, 59}},     // 2100 is no leap year
        {1551981909, 8 * 3600, {2019, 3, 8, 2, 5, 9}},  // east of UTC, next day
        {-1, 0, {1969, 12, 31, 23, 59, 59}},
    };
    for (const CivilCase& c : cases) {
        cs::CivilTime t = cs::civilTime(c.unix, c.offset);
        EXPECT_EQ(t.year, c.want.year) << c.unix;
        EXPECT_EQ(t.month, c.want.month) << c.unix;
        EXPECT_EQ(t.day, c.want.day) << c.unix;
        EXPECT_EQ(t.hour, c.want.hour) << c.unix;
        EXPECT_EQ(t.minute, c.want.minute) << c.unix;
        EXPECT_EQ(t.second, c.want.second) << c.unix;
    }
}

using CrashSafeZoneTest = kivotest::SandboxTest;

TEST_F(CrashSafeZoneTest, LocalTimeFollowsTheZoneAcrossItsChanges) {
    // Central Europe: +1 h in winter, +2 h from the last Sunday of March.
    sandbox.setEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The zone must be in the environment before this call, which prepares the local time used
    // below.
    cs::prepareLocalTime();
    const int64_t now = cs::unixNow();
    // A step is 28817 seconds, three samples a day that drift by 51 seconds daily, so the samples
    // don't keep hitting the same times. The 366 days cross both changes of the zone, whatever day
    // the test runs.
    for (int64_t t = now; t < now + 366 * 86400; t += 86400 / 3 + 17) {
        time_t tt = static_cast<time_t>(t);
        struct tm tm;
        ::localtime_r(&tt, &tm);
        // The C library is the reference here: 3600 in winter, 7200 in summer.
        ASSERT_EQ(cs::localOffset(t), tm.tm_gmtoff) << t;
        const cs::CivilTime c = cs::localTime(t);
        ASSERT_EQ(c.hour, tm.tm_hour) << t;
        ASSERT_EQ(c.day, tm.tm_mday) << t;
    }
    ::unsetenv("TZ");
}

}  // namespace
