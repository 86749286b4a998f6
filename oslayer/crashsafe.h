#pragma once
// What a crash writer may use inside a crash handler. Nothing here
// allocates, takes a lock or touches stdio: every function works on buffers
// its caller provides, through raw system calls, and may run on the small
// alternate stack of a crashed thread. The one exception is
// prepareLocalTime(), which is meant for start-up.
#include <cstddef>
#include <cstdint>

namespace kos::crashsafe {

// Text built in a caller's fixed buffer, always zero-terminated. What does
// not fit is cut, and truncated() says so.
class TextBuffer {
public:
    TextBuffer(char* buffer, size_t capacity);

    TextBuffer& add(const char* text);
    TextBuffer& add(const char* text, size_t length);
    TextBuffer& add(char c);
    TextBuffer& addDec(int64_t value);
    // Decimal, zero-padded to at least `digits` digits.
    TextBuffer& addUDec(uint64_t value, int digits = 1);
    // Upper-case hexadecimal, zero-padded to at least `digits` digits.
    TextBuffer& addHex(uint64_t value, int digits = 1);

    const char* data() const { return m_buffer; }
    size_t size() const { return m_size; }
    size_t room() const { return m_capacity > m_size + 1 ? m_capacity - m_size - 1 : 0; }
    bool truncated() const { return m_truncated; }
    void clear();
    // Keeps the first length characters.
    void cut(size_t length);

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_truncated = false;
};

// ---- files

// Creates a new file for writing with the mode (less the umask), never
// through a link: whatever stands at the path (a file a crash cut off, or
// something planted there) is removed first. -1 when it cannot.
int createFile(const char* path, unsigned mode);
// Writes all n bytes, going on after short writes and interruptions. False
// on an error; memory that cannot be read gives an error, never a fault.
bool writeAll(int fd, const void* data, size_t n);
// Writes up to n bytes of this process's memory from address, and stops
// early at memory that cannot be read; returns the count written. *failed
// is set when the file itself refused a write.
size_t writeMemory(int fd, uint64_t address, size_t n, bool* failed);
// Copies up to n bytes of this process's memory from address into out,
// stopping at memory that cannot be read (never a fault); returns the count
// copied. *unsupported is set when the system refuses such copies at all.
size_t readMemory(uint64_t address, void* out, size_t n, bool* unsupported);
// Moves a file's position n bytes on without writing (a hole that reads as
// zeros); false on an error.
bool skipForward(int fd, uint64_t n);
// Cuts or extends a file to size bytes.
bool setFileSize(int fd, uint64_t size);
// Flushes a file's data to its disk; false on an error.
bool syncFile(int fd);
void closeFile(int fd);
// Gives a file its final name (replacing one of that name).
bool renameFile(const char* from, const char* to);
void removeFile(const char* path);
// Creates a folder of this user's with the mode (less the umask), or gives
// one of this user's that exists the mode; false when anything else stands
// there (a link, a file, another user's folder).
bool makeOwnFolder(const char* path, unsigned mode);
// Up to capacity bytes of a file; the count read (0 on failure).
size_t readFile(const char* path, char* buffer, size_t capacity);

// ---- the process

long processId();
long parentProcessId();
long processGroupId();
long sessionId();
long threadId();
unsigned userId();
unsigned groupId();
// Full path of the running program, zero-terminated, without the
// " (deleted)" the kernel appends for a replaced file; its length, 0 when
// it is unknown.
size_t programPath(char* buffer, size_t capacity);
// Base of the thread-local storage of the calling thread (0 when unknown).
uint64_t threadPointer();

// ---- memory maps (/proc/self/maps)

struct MemoryMap {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;  // in the mapped file, bytes
    uint64_t inode = 0;
    char perms[5] = {};     // "r-xp"
    const char* path = "";  // into the caller's text buffer; "" when anonymous

    bool readable() const { return perms[0] == 'r'; }
    bool writable() const { return perms[1] == 'w'; }
    bool executable() const { return perms[2] == 'x'; }
    // A regular file (not "[stack]", "[heap]", an anonymous map, ...).
    bool isFile() const { return path[0] == '/'; }
    // Safe to copy into a dump: readable, and not kernel or device memory
    // whose reading may fault or have effects.
    bool dumpable() const;
};

// Reads the maps into `text` (which then holds the paths) and fills up to
// maxMaps entries in address order; returns how many. textLength receives
// the length of the raw text (the text of the maps, lines ending in '\n'
// where the paths' zeros stand).
size_t readMemoryMaps(char* text, size_t textCapacity, MemoryMap* maps, size_t maxMaps, size_t* textLength = nullptr);
// Parses maps text already read (the text is changed in place: each line's
// end becomes a zero). Used by readMemoryMaps; separate for tests.
size_t parseMemoryMaps(char* text, size_t length, MemoryMap* maps, size_t maxMaps);

// The map holding address, or null.
const MemoryMap* findMap(const MemoryMap* maps, size_t count, uint64_t address);
// Where the file behind maps[index] begins in memory: the start of its
// mapping at file offset 0 (the module's load base). 0 for anonymous maps.
uint64_t moduleBase(const MemoryMap* maps, size_t count, size_t index);
// The file name part of a path.
const char* baseName(const char* path);

// ---- threads (/proc/self/task)

struct ThreadEntry {
    long id = 0;
    char state = '?';  // R, S, D, T, Z, ...
    char name[16] = {};
    // Stack pointer and program counter of a thread blocked in the kernel,
    // as /proc shows them; 0 for a running thread or when unknown.
    uint64_t sp = 0;
    uint64_t pc = 0;
};
// Up to maxThreads threads of the process; returns how many.
size_t listThreads(ThreadEntry* threads, size_t maxThreads);

// ---- time

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Seconds since the Unix epoch, from the real-time clock.
int64_t unixNow();
// Calendar fields of unixSeconds shifted by offsetSeconds (pure arithmetic).
CivilTime civilTime(int64_t unixSeconds, int64_t offsetSeconds = 0);

// Learns the local time zone's offsets, and the moments they change, from
// a little before now to a few years ahead. Not signal-safe: call it at
// start-up (the crash writer does when it is loaded). Again: learns anew.
void prepareLocalTime();
// UTC offset of the local time zone at unixSeconds, from what
// prepareLocalTime learnt (past its horizon, the last offset it saw; 0
// before it ran).
int64_t localOffset(int64_t unixSeconds);
CivilTime localTime(int64_t unixSeconds);

}  // namespace kos::crashsafe
