/*
 * Gives a crash writer text, files, memory copies and facts about its own process through system
 * calls, using memory the caller owns. The map functions read /proc/self/maps into the caller's
 * text, split it in place and leave entries whose paths point into it, so that text must outlive
 * the entries; findMap and moduleBase rely on their address order. listThreads walks
 * /proc/self/task and builds each path in a TextBuffer. The state shared between calls is a pair
 * of time-zone tables: prepareLocalTime fills the idle one under a mutex and publishes it through
 * an atomic pointer, which localOffset reads without the lock.
 */
#include "oslayer/crashsafe.h"
#include "oslayer/text.h"

#include <asm/prctl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kos::crashsafe {

// ---- text

TextBuffer::TextBuffer(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
    if (m_capacity > 0)
        m_buffer[0] = '\0';
}

void TextBuffer::clear() {
    m_size = 0;
    m_truncated = false;
    if (m_capacity > 0)
        m_buffer[0] = '\0';
}

void TextBuffer::cut(size_t length) {
    // A length at or past the end changes nothing, not even the truncation mark. With no capacity
    // the size stays 0, so this test also keeps the zero below from being written outside the
    // buffer.
    if (length >= m_size)
        return;
    m_size = length;
    m_truncated = false;
    m_buffer[m_size] = '\0';
}

TextBuffer& TextBuffer::add(const char* text, size_t length) {
    size_t n = length;
    // room() has already set aside the byte for the closing zero. With capacity 8 and 5 characters
    // held it is 2, so adding 4 characters copies 2 and sets the mark, which stays until clear()
    // or a shortening cut().
    if (n > room()) {
        n = room();
        m_truncated = true;
    }
    std::memcpy(m_buffer + m_size, text, n);
    m_size += n;
    if (m_capacity > 0)
        m_buffer[m_size] = '\0';
    return *this;
}

TextBuffer& TextBuffer::add(const char* text) { return add(text, text ? std::strlen(text) : 0); }

TextBuffer& TextBuffer::add(char c) { return add(&c, 1); }

TextBuffer& TextBuffer::addUDec(uint64_t value, int digits) {
    // Digits are laid down from the right end, lowest first: 7 with digits 2 puts '7' at out[23],
    // '0' at out[22] and adds the two bytes from out + 22. The loop runs at least once, so 0 gives
    // one digit.
    char out[24];
    int n = 0;
    do {
        out[23 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    // A uint64_t has at most 20 decimal digits; the cap keeps the padding inside the array
    // whatever width is asked for.
    if (digits > 20)
        digits = 20;
    while (n < digits)
        out[23 - n++] = '0';
    return add(out + 24 - n, static_cast<size_t>(n));
}

TextBuffer& TextBuffer::addDec(int64_t value) {
    if (value < 0) {
        add('-');
        // Negating INT64_MIN overflows; its magnitude fits in uint64_t.
        return addUDec(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return addUDec(static_cast<uint64_t>(value));
}

// Works like addUDec with four bits to a digit. Sixteen digits fill the array exactly, hence the
// cap on the width; 0x1F with digits 4 becomes 001F.
TextBuffer& TextBuffer::addHex(uint64_t value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    char out[16];
    int n = 0;
    do {
        out[15 - n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value > 0);
    if (digits > 16)
        digits = 16;
    while (n < digits)
        out[15 - n++] = '0';
    return add(out + 16 - n, static_cast<size_t>(n));
}

// ---- files

int createFile(const char* path, unsigned mode) {
    ::unlink(path);
    int fd;
    do {
        // O_EXCL makes the open fail if something has appeared at the path again since the unlink,
        // so a descriptor returned here belongs to a file this call created.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as a failure too; trying again could loop without end.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

size_t writeMemory(int fd, uint64_t address, size_t n, bool* failed) {
    size_t done = 0;
    while (done < n) {
        // The kernel reads the memory itself, so no copy on the small stack is needed. If one
        // write takes 4096 of 8192 bytes and the next gives EFAULT, the result is 4096 with
        // *failed untouched. The flag is set here but never cleared, so the caller must start it
        // as false.
        ssize_t w = ::write(fd, reinterpret_cast<const void*>(address + done), n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // The kernel reports memory it cannot read as EFAULT, not a fault.
        if (!(w < 0 && errno == EFAULT))
            *failed = true;
        break;
    }
    return done;
}

size_t readMemory(uint64_t address, void* out, size_t n, bool* unsupported) {
    struct iovec local = {out, n};
    struct iovec remote = {reinterpret_cast<void*>(address), n};
    for (;;) {
        // Going through the kernel, even for this very process, turns a bad address into an error
        // code where a plain memcpy would raise SIGSEGV inside the handler.
        ssize_t r = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        if (r >= 0)
            return static_cast<size_t>(r);
        if (errno == EINTR)
            continue;
        // These two errors concern the call itself, not the address, so a caller can stop trying.
        // Other errors, such as EFAULT, only give a count of 0.
        if (errno == ENOSYS || errno == EPERM)
            *unsupported = true;
        return 0;
    }
}

// Moving past the end does not lengthen the file by itself; a later write or setFileSize does.
bool skipForward(int fd, uint64_t n) { return ::lseek(fd, static_cast<off_t>(n), SEEK_CUR) != static_cast<off_t>(-1); }

bool setFileSize(int fd, uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool syncFile(int fd) { return ::fsync(fd) == 0; }

bool renameFile(const char* from, const char* to) { return ::rename(from, to) == 0; }

void removeFile(const char* path) { ::unlink(path); }

void closeFile(int fd) {
    if (fd >= 0)
        ::close(fd);  // never retried: the descriptor is gone either way
}

bool makeOwnFolder(const char* path, unsigned mode) {
    if (::mkdir(path, static_cast<mode_t>(mode)) == 0)
        return true;
    int fd;
    do {
        // The checks and the mode change below go through this descriptor, so they concern one and
        // the same folder even if the path is renamed meanwhile.
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // The mask takes in the set-id and sticky bits: a folder with 02700 differs from a wanted 0700
    // and is changed. Unlike mkdir, fchmod ignores the umask.
    if (own && (st.st_mode & 07777) != mode)
        own = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    ::close(fd);
    return own;
}

size_t readFile(const char* path, char* buffer, size_t capacity) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    size_t total = 0;
    // Files under /proc may come in several pieces, so a short read is not the end. An error
    // midway keeps what was read, and no closing zero is added: callers that need one leave room
    // for it.
    while (total < capacity) {
        ssize_t r = ::read(fd, buffer + total, capacity - total);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        total += static_cast<size_t>(r);
    }
    ::close(fd);
    return total;
}

// ---- the process

long processId() { return static_cast<long>(::getpid()); }
long parentProcessId() { return static_cast<long>(::getppid()); }
long processGroupId() { return static_cast<long>(::getpgrp()); }
long sessionId() { return static_cast<long>(::getsid(0)); }
long threadId() { return ::syscall(SYS_gettid); }
unsigned userId() { return static_cast<unsigned>(::getuid()); }
unsigned groupId() { return static_cast<unsigned>(::getgid()); }

size_t programPath(char* buffer, size_t capacity) {
    if (capacity < 2)
        return 0;
    // readlink writes no closing zero, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
    if (n <= 0)
        return 0;
    size_t len = static_cast<size_t>(n);
    static const char kDeleted[] = " (deleted)";
    const size_t deletedLen = sizeof kDeleted - 1;
    // The suffix is 10 characters long: "/opt/app (deleted)" has 18 and is cut to the 8 of
    // "/opt/app".
    if (len > deletedLen && std::memcmp(buffer + len - deletedLen, kDeleted, deletedLen) == 0)
        len -= deletedLen;
    buffer[len] = '\0';
    return len;
}

// On x86-64 Linux the FS register holds the thread pointer; the kernel is asked for it through the
// raw call.
uint64_t threadPointer() {
    unsigned long base = 0;
    if (::syscall(SYS_arch_prctl, ARCH_GET_FS, &base) != 0)
        return 0;
    return base;
}

// ---- memory maps

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Reads a number at p (hex or decimal); false when there is none.
bool readNumber(const char*& p, const char* end, int base, uint64_t& out) {
    out = 0;
    const char* start = p;
    // Stops at the first character that is no digit and leaves p there for the next expect():
    // "7f3a-" in base 16 gives 0x7f3a with p at the '-'.
    while (p < end) {
        int d = base == 16 ? kos::hexDigitValue(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0)
            break;
        out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        ++p;
    }
    return p > start;
}

bool expect(const char*& p, const char* end, char c) {
    if (p >= end || *p != c)
        return false;
    ++p;
    return true;
}

void skipBlanks(const char*& p, const char* end) {
    while (p < end && *p == ' ')
        ++p;
}

// One line "start-end perms offset major:minor inode   path".
bool parseLine(char* line, char* lineEnd, MemoryMap& m) {
    const char* p = line;
    const char* end = lineEnd;
    uint64_t ignored = 0;
    if (!readNumber(p, end, 16, m.start) || !expect(p, end, '-') || !readNumber(p, end, 16, m.end) ||
        !expect(p, end, ' '))
        return false;
    // Four permission letters and the blank after them must be there before the copy.
    if (end - p < 5)
        return false;
    std::memcpy(m.perms, p, 4);
    m.perms[4] = '\0';
    p += 4;
    if (!expect(p, end, ' ') || !readNumber(p, end, 16, m.offset) || !expect(p, end, ' ') ||
        !readNumber(p, end, 16, ignored) || !expect(p, end, ':') || !readNumber(p, end, 16, ignored) ||
        !expect(p, end, ' ') || !readNumber(p, end, 10, m.inode))
        return false;
    skipBlanks(p, end);
    *lineEnd = '\0';
    // The path is not copied. On an anonymous line p has reached lineEnd, where the zero now
    // stands, so the path is an empty string and never null.
    m.path = p;
    return m.end > m.start;
}

}  // namespace

bool MemoryMap::dumpable() const {
    if (!readable())
        return false;
    // Device memory may fault or act when read; the kernel's own pages
    // ("[vvar]", "[vsyscall]") are not the program's.
    if (startsWith(path, "/dev/") || startsWith(path, "[vvar") || startsWith(path, "[vsyscall"))
        return false;
    return true;
}

size_t parseMemoryMaps(char* text, size_t length, MemoryMap* maps, size_t maxMaps) {
    size_t count = 0;
    char* p = text;
    char* end = text + length;
    while (p < end && count < maxMaps) {
        char* lineEnd = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd)
            break;  // a line cut by a full buffer is left out
        MemoryMap m;
        // A line that does not parse is passed over without ending the loop, so the entries stay
        // contiguous and in the order of the text.
        if (parseLine(p, lineEnd, m))
            maps[count++] = m;
        p = lineEnd + 1;
    }
    return count;
}

size_t readMemoryMaps(char* text, size_t textCapacity, MemoryMap* maps, size_t maxMaps, size_t* textLength) {
    size_t length = readFile("/proc/self/maps", text, textCapacity);
    if (textLength)
        *textLength = length;
    return parseMemoryMaps(text, length, maps, maxMaps);
}

const MemoryMap* findMap(const MemoryMap* maps, size_t count, uint64_t address) {
    // Needs maps in ascending order without overlaps; each covers start up to but not including
    // end. With 0x1000-0x2000 and 0x3000-0x4000, address 0x2000 is below the second and past the
    // first, so the result is null.
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (address < maps[mid].start)
            hi = mid;
        else if (address >= maps[mid].end)
            lo = mid + 1;
        else
            return &maps[mid];
    }
    return nullptr;
}

uint64_t moduleBase(const MemoryMap* maps, size_t count, size_t index) {
    if (index >= count || !maps[index].isFile())
        return 0;
    const MemoryMap& m = maps[index];
    // The nearest mapping of the same file at offset 0 at or below this one.
    for (size_t i = index + 1; i-- > 0;) {
        const MemoryMap& c = maps[i];
        // Inode and path must both agree, so a neighbouring library that also starts at offset 0
        // is not taken for this one.
        if (c.offset == 0 && c.inode == m.inode && std::strcmp(c.path, m.path) == 0)
            return c.start;
    }
    // Without a mapping at offset 0 the base is worked out: start 0x7000 at offset 0x2000 gives
    // 0x5000. The test keeps the subtraction from wrapping below zero.
    return m.start >= m.offset ? m.start - m.offset : m.start;
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ---- threads

namespace {

// Mirrors the record layout of getdents64, with the name at byte 19. The name runs on past its
// declared single character, so records are stepped by reclen, never by sizeof.
struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

void readThread(long id, ThreadEntry& t) {
    // Set before anything is read: a thread that ends meanwhile still gets an entry with its id,
    // and fields that cannot be learnt keep what the caller's array held.
    t.id = id;
    char path[64];
    TextBuffer p(path, sizeof path);
    p.add("/proc/self/task/").addDec(id).add("/stat");
    char stat[512];
    size_t n = readFile(path, stat, sizeof stat - 1);
    stat[n] = '\0';
    // "tid (name) S ..."; the name itself may hold ')'.
    const char* open = std::strchr(stat, '(');
    // Searching from the end finds the parenthesis that closes the name: "12 (a) b) S" gives the
    // name "a) b" and the state S.
    const char* close = std::strrchr(stat, ')');
    if (!open || !close || close < open)
        return;
    size_t len = static_cast<size_t>(close - open - 1);
    if (len > sizeof t.name - 1)
        len = sizeof t.name - 1;
    std::memcpy(t.name, open + 1, len);
    t.name[len] = '\0';
    if (close[1] == ' ' && close[2] != '\0')
        t.state = close[2];

    // "<nr> <six arguments> <sp> <pc>", "-1 <sp> <pc>" or "running".
    p.clear();
    p.add("/proc/self/task/").addDec(id).add("/syscall");
    char sys[256];
    n = readFile(path, sys, sizeof sys - 1);
    // Trailing blanks must go first, or the search for the last blank would not land just before
    // the program counter.
    while (n > 0 && (sys[n - 1] == '\n' || sys[n - 1] == ' '))
        --n;
    sys[n] = '\0';
    const char* last = std::strrchr(sys, ' ');
    if (!last || last == sys)
        return;
    // Walks back to the blank in front of the stack pointer: in "-1 0x7ffc10 0x401234" the last
    // two fields become sp and pc, however many come before them. "running" has no blank and has
    // already returned.
    const char* before = last - 1;
    while (before > sys && *before != ' ')
        --before;
    if (*before != ' ')
        return;
    uint64_t sp = 0;
    uint64_t pc = 0;
    const char* at = before + 1;
    const char* spEnd = last;
    const char* pcAt = last + 1;
    const char* pcEnd = sys + n;
    if (spEnd - at > 2 && at[0] == '0' && at[1] == 'x' && pcEnd - pcAt > 2 && pcAt[0] == '0' && pcAt[1] == 'x') {
        at += 2;
        pcAt += 2;
        // Both fields must be hexadecimal to their last character; sp and pc are then set together
        // or not at all.
        if (readNumber(at, spEnd, 16, sp) && at == spEnd && readNumber(pcAt, pcEnd, 16, pc) && pcAt == pcEnd) {
            t.sp = sp;
            t.pc = pc;
        }
    }
}

}  // namespace

size_t listThreads(ThreadEntry* threads, size_t maxThreads) {
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t count = 0;
    // The kernel's records hold 64-bit fields and are read in place, hence the alignment.
    alignas(8) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent64*>(buf + at);
            // Advances before the entry is judged, since skipping "." and ".." would otherwise
            // repeat the same record for ever.
            at += d->reclen;
            if (d->name[0] < '0' || d->name[0] > '9')
                continue;
            long id = 0;
            for (const char* c = d->name; *c >= '0' && *c <= '9'; ++c)
                id = id * 10 + (*c - '0');
            if (count < maxThreads)
                readThread(id, threads[count++]);
        }
    }
    ::close(fd);
    return count;
}

// ---- time

int64_t unixNow() {
    struct timespec ts;
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

CivilTime civilTime(int64_t unixSeconds, int64_t offsetSeconds) {
    const int64_t t = unixSeconds + offsetSeconds;
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    // Division rounds toward zero, so moments before 1970 need a step back: t = -1 gives day 0 and
    // second -1, corrected to day -1 and second 86399, which is 23:59:59 on 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras
    // that begin on 1 March so that the leap day ends a year.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    // The steps are the day in the era, its year (0..399), the day in that year and the month
    // counted from March. For 1 January 1970, z = 719468 gives era 4, doe 135080, yoe 369, doy 306
    // and mp 10: day 1, month 1, and year 369 + 1600 + 1, as January and February belong to the
    // next calendar year.
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilTime c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

namespace {

// The zone's offsets as spans: offset applies from `from` on.
struct OffsetSpan {
    int64_t from;
    int64_t offset;
};
constexpr size_t kMaxSpans = 256;
// Trivial, so that the tables are zeros from the start and no initialiser
// can run after a library constructor has filled them.
struct OffsetTable {
    OffsetSpan spans[kMaxSpans];
    size_t count;
};
// Two tables, so that a new one is filled while a handler may read the old.
OffsetTable g_tables[2];
// The table readers use; null until the first prepareLocalTime has finished.
std::atomic<OffsetTable*> g_current{nullptr};
// Keeps two preparations from filling the same table. Readers never take it, since a handler could
// have interrupted its holder.
std::mutex g_prepareLock;

int64_t zoneOffset(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (!::localtime_r(&tt, &tm))
        return 0;
    return tm.tm_gmtoff;
}

}  // namespace

void prepareLocalTime() {
    std::lock_guard<std::mutex> lock(g_prepareLock);
    ::tzset();
    OffsetTable* table = g_current.load() == &g_tables[0] ? &g_tables[1] : &g_tables[0];
    const int64_t kDay = 86400;
    const int64_t now = unixNow();
    const int64_t first = now - 2 * kDay;
    const int64_t horizon = now + 4 * 366 * kDay;
    table->count = 0;
    int64_t offset = zoneOffset(first);
    // The first span reaches back without limit, so every moment falls in some span and
    // localOffset needs no case for earlier times.
    table->spans[table->count++] = {INT64_MIN, offset};
    // Zones change their offset at most a few times a year: a daily probe
    // finds each change, a bisection its second.
    for (int64_t t = first; t < horizon && table->count < kMaxSpans; t += kDay) {
        const int64_t next = zoneOffset(t + kDay);
        if (next == offset)
            continue;
        // The old offset holds at lo and a different one at hi; halving keeps that true until they
        // are one second apart, so hi is the first second of the change. A day takes at most 17
        // halvings.
        int64_t lo = t;
        int64_t hi = t + kDay;
        while (hi - lo > 1) {
            int64_t mid = lo + (hi - lo) / 2;
            if (zoneOffset(mid) == offset)
                lo = mid;
            else
                hi = mid;
        }
        offset = zoneOffset(hi);
        table->spans[table->count++] = {hi, offset};
    }
    // Published only once filled, so a handler that interrupts this function sees the former table
    // or the complete new one.
    g_current.store(table);
}

int64_t localOffset(int64_t unixSeconds) {
    const OffsetTable* table = g_current.load();
    if (!table || table->count == 0)
        return 0;
    // With spans from INT64_MIN (3600) and from 1000 (7200), moment 999 leaves lo at 0 and gives
    // 3600, while 1000 moves lo to 1 and gives 7200.
    size_t lo = 0;
    size_t hi = table->count;
    // The last span that begins at or before the moment.
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (table->spans[mid].from <= unixSeconds)
            lo = mid;
        else
            hi = mid;
    }
    return table->spans[lo].offset;
}

CivilTime localTime(int64_t unixSeconds) { return civilTime(unixSeconds, localOffset(unixSeconds)); }

}  // namespace kos::crashsafe
