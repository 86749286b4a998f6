/*
 * Writes an ELF core file of the running process from the facts gathered about a crash, in a form
 * a debugger can open. The headers come first and already state the offsets and sizes of what
 * follows, so writeCoreDump chooses the memory to keep and measures the notes before it writes
 * anything. Headers, notes and memory then go out in one forward pass through DumpWriter, and each
 * part must come out exactly as long as it was measured. The large working storage is static and
 * shared, so only one dump may be written at a time.
 */
#include "crashdump/coredump.h"

#include <elf.h>
#include <sys/procfs.h>
#include <sys/user.h>

#include <cstring>

namespace crashsnap {
namespace {

namespace cs = kos::crashsafe;

// The unit in which memory is tested for zeros and skipped when unreadable, and to which the
// file's data is aligned.
constexpr uint64_t kPage = 4096;
constexpr char kCoreName[] = "CORE";

// Works for any a above zero, not only powers of two. With a = 4096, 4097 becomes 8192 and 4096
// stays 4096.
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

bool allZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// Buffered, offset-counting writes to the dump. Zeros of memory become
// holes: a dump is mostly untouched stack and heap, which then costs no
// disk and no writing.
class DumpWriter {
public:
    // The descriptor stays the caller's; nothing here closes it.
    explicit DumpWriter(int fd) : m_fd(fd) {}

    bool ok() const { return m_ok; }
    // The position the next byte will have in the file. At most one of m_fill and m_hole is above
    // zero: put() settles the hole before it fills the buffer, and zeros() flushes the buffer
    // before it adds to the hole.
    uint64_t offset() const { return m_offset + m_fill + m_hole; }

    void put(const void* data, size_t n) {
        if (n > 0)
            settleHole();
        const char* p = static_cast<const char*>(data);
        while (n > 0 && m_ok) {
            // Takes what still fits. With 60000 bytes waiting and 10000 to add, 5536 fill the
            // buffer and flush it, and the other 4464 go in on the next turn.
            size_t k = sizeof s_buffer - m_fill;
            if (k > n)
                k = n;
            std::memcpy(s_buffer + m_fill, p, k);
            m_fill += k;
            p += k;
            n -= k;
            if (m_fill == sizeof s_buffer)
                flush();
        }
    }
    void zeros(uint64_t n) {
        if (n == 0)
            return;
        // Waiting bytes lie before the hole in the file, so they must be written first. Holes that
        // follow each other simply add up and cost one skip.
        flush();
        m_hole += n;
    }
    void padTo(uint64_t target) {
        if (target > offset())
            zeros(target - offset());
    }
    // Writes what waits; a hole at the end gives the file its length.
    void finish() {
        flush();
        if (m_hole > 0) {
            m_offset += m_hole;
            m_hole = 0;
            m_ok = m_ok && cs::setFileSize(m_fd, m_offset);
        }
    }

    // Memory of this process; what cannot be read becomes zeros, page by
    // page, so every later offset stays where the headers say.
    void memory(uint64_t address, uint64_t n) {
        while (n > 0 && m_ok) {
            const size_t chunk = n < sizeof s_chunk ? static_cast<size_t>(n) : sizeof s_chunk;
            bool unsupported = false;
            // A short count means the copy stopped at an unreadable page. If 8192 of 65536 bytes
            // arrive, those two pages are stored, the third becomes zeros and the loop goes on at
            // the fourth.
            const size_t got = cs::readMemory(address, s_chunk, chunk, &unsupported);
            if (unsupported) {
                // Hands over all that is left, from the current address on; what was already
                // stored stays valid.
                directMemory(address, n);
                return;
            }
            for (size_t at = 0; at < got; at += kPage) {
                const size_t k = got - at < kPage ? got - at : kPage;
                if (allZero(s_chunk + at, k))
                    zeros(k);
                else
                    put(s_chunk + at, k);
            }
            address += got;
            n -= got;
            if (got < chunk)
                skipUnreadablePage(address, n);
        }
    }

private:
    // The rest of the page at address cannot be read: zeros in its place.
    void skipUnreadablePage(uint64_t& address, uint64_t& n) {
        // The + 1 makes an address on a page boundary move a whole page: 0x2000 gives 4096, 0x2010
        // gives 4080. So k is at least 1 and the callers' loops get ahead. Both arguments are
        // moved on for the caller.
        uint64_t k = alignUp(address + 1, kPage) - address;
        if (k > n)
            k = n;
        zeros(k);
        address += k;
        n -= k;
    }

    // Skips the zeros that wait, before anything else is written.
    void settleHole() {
        if (m_hole == 0)
            return;
        // Once m_ok is false it stays so, and the test in front keeps this and later calls from
        // touching the file.
        m_ok = m_ok && cs::skipForward(m_fd, m_hole);
        m_offset += m_hole;
        m_hole = 0;
    }

    void flush() {
        if (m_fill == 0)
            return;
        // The counters move on even after a failure, so offset() stays consistent; only ok() tells
        // that the bytes are missing.
        m_ok = m_ok && cs::writeAll(m_fd, s_buffer, m_fill);
        m_offset += m_fill;
        m_fill = 0;
    }

    // Where the system refuses copies of memory: straight from memory to
    // the file, which reports unreadable memory as an error, not a fault.
    void directMemory(uint64_t address, uint64_t n) {
        while (n > 0 && m_ok) {
            // This path writes past the buffer at the descriptor's own position, so waiting bytes
            // and holes must reach the file first. It is repeated each turn because a skipped page
            // leaves a new hole.
            flush();
            settleHole();
            bool failed = false;
            const size_t chunk = n < (1u << 20) ? static_cast<size_t>(n) : (1u << 20);
            const size_t w = cs::writeMemory(m_fd, address, chunk, &failed);
            address += w;
            n -= w;
            m_offset += w;
            if (failed) {
                // A real write error ends the dump, whereas a short write without one is taken as
                // an unreadable page and replaced by zeros.
                m_ok = false;
            } else if (w < chunk) {
                skipUnreadablePage(address, n);
            }
        }
    }

    int m_fd;
    bool m_ok = true;
    uint64_t m_offset = 0;  // bytes handed to the file (holes included)
    size_t m_fill = 0;      // bytes waiting in the buffer
    uint64_t m_hole = 0;    // zeros waiting to be skipped
    // Two separate buffers, because memory() reads into s_chunk and put() then copies from it into
    // s_buffer. Being static, they take no room on the stack of the crashed thread.
    static char s_buffer[64 * 1024];
    static char s_chunk[64 * 1024];
};

char DumpWriter::s_buffer[64 * 1024];
char DumpWriter::s_chunk[64 * 1024];

// What each mapping contributes to the file: 0, its first page, or all.
uint64_t g_fileSize[kMaxMaps];
// Filled before the notes are measured; a size of 0 leaves the note out.
char g_auxv[4096];
size_t g_auxvSize = 0;
char g_threadsText[kMaxThreads * 40];
size_t g_threadsTextSize = 0;

// Must match what noteHeader() and note() write. A name of 4 letters takes 5 bytes with its zero,
// padded to 8; with 10 bytes of content, padded to 12, and the 12-byte header that makes 32.
size_t noteSize(size_t nameLength, size_t descSize) {
    return sizeof(Elf64_Nhdr) + alignUp(nameLength + 1, 4) + alignUp(descSize, 4);
}

// Separate from note() for content that is written in pieces. The caller must then put exactly
// descSize bytes and pad to 4. The header states the sizes without padding.
void noteHeader(DumpWriter& out, const char* name, uint32_t type, size_t descSize) {
    Elf64_Nhdr h;
    const size_t nameLength = std::strlen(name);
    h.n_namesz = static_cast<Elf64_Word>(nameLength + 1);
    h.n_descsz = static_cast<Elf64_Word>(descSize);
    h.n_type = type;
    out.put(&h, sizeof h);
    out.put(name, nameLength + 1);
    // Padding by file offset equals padding by length only because the notes start at a multiple
    // of 4.
    out.padTo(alignUp(out.offset(), 4));
}

void note(DumpWriter& out, const char* name, uint32_t type, const void* desc, size_t descSize) {
    noteHeader(out, name, type, descSize);
    out.put(desc, descSize);
    out.padTo(alignUp(out.offset(), 4));
}

bool isCrashedStack(const CrashFacts& f, const MemoryMap& m) { return f.sp() >= m.start && f.sp() < m.end; }

// A module's data made read-only after relocation (GOT, dynamic section,
// vtables): the read-only map right below the module's writable one. Its
// pages differ from the file, and a debugger needs them to find the
// libraries.
bool isRelocatedData(const CrashFacts& f, size_t i) {
    const MemoryMap& m = f.maps[i];
    // The last map has no neighbour above it, so it is turned down before the next one is read.
    if (!m.isFile() || m.writable() || m.executable() || i + 1 >= f.mapCount)
        return false;
    const MemoryMap& next = f.maps[i + 1];
    return next.start == m.end && next.writable() && next.inode == m.inode && std::strcmp(next.path, m.path) == 0;
}

// Fills g_fileSize in three passes. What the first one picks is needed in any case and is not
// charged to the budget; thread stacks and then other memory share kMemoryBudget.
void chooseContents(const CrashFacts& f) {
    uint64_t spent = 0;
    for (size_t i = 0; i < f.mapCount; ++i) {
        const MemoryMap& m = f.maps[i];
        uint64_t size = 0;
        if (m.dumpable()) {
            // The crashed stack and changed module data are kept whole. Of other file mappings
            // only the page at file offset 0 is kept, where a module has its ELF header.
            if (isCrashedStack(f, m) || (m.isFile() && m.writable()) || isRelocatedData(f, i))
                size = m.end - m.start;
            else if (m.isFile() && m.offset == 0)
                size = kPage;
        }
        g_fileSize[i] = size;
    }
    // The stacks of the other threads first, then the rest.
    for (size_t t = 0; t < f.threadCount; ++t) {
        const ThreadEntry& e = f.threads[t];
        // A thread with stack pointer 0 has no known position, so no stack is looked up for it.
        const MemoryMap* m = e.sp ? cs::findMap(f.maps, f.mapCount, e.sp) : nullptr;
        if (!m || !m->dumpable() || m->isFile())
            continue;
        const size_t i = static_cast<size_t>(m - f.maps);
        const uint64_t size = m->end - m->start;
        // A size already set means the mapping was chosen before, so two threads in one mapping
        // are charged once. One that is too large is passed over without ending the loop: with 90
        // of 100 spent, 20 is refused but a later 10 still fits.
        if (g_fileSize[i] != 0 || spent + size > kMemoryBudget)
            continue;
        g_fileSize[i] = size;
        spent += size;
    }
    for (size_t i = 0; i < f.mapCount; ++i) {
        const MemoryMap& m = f.maps[i];
        if (g_fileSize[i] != 0 || !m.dumpable() || m.isFile())
            continue;
        const uint64_t size = m.end - m.start;
        if (spent + size > kMemoryBudget)
            continue;
        g_fileSize[i] = size;
        spent += size;
    }
}

// The state of the crashed thread. Without a signal context the registers stay zero, and without
// info the signal code does.
elf_prstatus prStatus(const CrashFacts& f) {
    elf_prstatus s;
    std::memset(&s, 0, sizeof s);
    s.pr_info.si_signo = f.signal;
    if (f.info) {
        s.pr_info.si_code = f.info->si_code;
        s.pr_info.si_errno = f.info->si_errno;
    }
    s.pr_cursig = static_cast<short>(f.signal);
    s.pr_pid = static_cast<pid_t>(f.threadId);
    s.pr_ppid = static_cast<pid_t>(cs::parentProcessId());
    s.pr_pgrp = static_cast<pid_t>(cs::processGroupId());
    s.pr_sid = static_cast<pid_t>(cs::sessionId());
    if (f.context) {
        std::memcpy(&s.pr_sighold, &f.context->uc_sigmask, sizeof s.pr_sighold);
        user_regs_struct r;
        std::memset(&r, 0, sizeof r);
        r.r15 = f.reg(REG_R15);
        r.r14 = f.reg(REG_R14);
        r.r13 = f.reg(REG_R13);
        r.r12 = f.reg(REG_R12);
        r.rbp = f.reg(REG_RBP);
        r.rbx = f.reg(REG_RBX);
        r.r11 = f.reg(REG_R11);
        r.r10 = f.reg(REG_R10);
        r.r9 = f.reg(REG_R9);
        r.r8 = f.reg(REG_R8);
        r.rax = f.reg(REG_RAX);
        r.rcx = f.reg(REG_RCX);
        r.rdx = f.reg(REG_RDX);
        r.rsi = f.reg(REG_RSI);
        r.rdi = f.reg(REG_RDI);
        r.orig_rax = ~0ull;  // not in a system call
        r.rip = f.reg(REG_RIP);
        // The selector numbers follow the order in which the signal context packs them: cs, gs,
        // fs, ss.
        r.cs = f.selector(0);
        r.eflags = f.reg(REG_EFL);
        r.rsp = f.reg(REG_RSP);
        // Kernels that save ss say so in uc_flags (UC_SIGCONTEXT_SS).
        r.ss = (f.context->uc_flags & 0x2) ? f.selector(3) : 0x2B;
        // The signal context does not hold the fs base, so it is asked for separately; debuggers
        // use it to find thread-local data.
        r.fs_base = cs::threadPointer();
        r.fs = f.selector(2);
        r.gs = f.selector(1);
        static_assert(sizeof r == sizeof s.pr_reg, "register layout");
        std::memcpy(&s.pr_reg, &r, sizeof r);
        s.pr_fpvalid = f.context->uc_mcontext.fpregs ? 1 : 0;
    }
    return s;
}

// A thread blocked in the kernel: only where it stands is known.
elf_prstatus prStatusOf(const CrashFacts& f, const ThreadEntry& t) {
    elf_prstatus s;
    std::memset(&s, 0, sizeof s);
    // Every thread carries the process's signal, as in a kernel core file
    // (a debugger reads it from the last one).
    s.pr_cursig = static_cast<short>(f.signal);
    s.pr_pid = static_cast<pid_t>(t.id);
    s.pr_ppid = static_cast<pid_t>(cs::parentProcessId());
    s.pr_pgrp = static_cast<pid_t>(cs::processGroupId());
    s.pr_sid = static_cast<pid_t>(cs::sessionId());
    user_regs_struct r;
    std::memset(&r, 0, sizeof r);
    r.orig_rax = ~0ull;
    // Program counter and stack pointer are enough for a debugger to begin a backtrace; the
    // general registers not known here stay zero.
    r.rip = t.pc;
    r.rsp = t.sp;
    r.cs = 0x33;
    r.ss = 0x2B;
    std::memcpy(&s.pr_reg, &r, sizeof r);
    return s;
}

// Used both when the notes are measured and when they are written. The two loops must agree on the
// threads, or the measured size is wrong.
bool isOtherThread(const CrashFacts& f, const ThreadEntry& t) { return t.id != f.threadId && t.sp != 0; }

elf_prpsinfo prPsInfo(const CrashFacts& f) {
    elf_prpsinfo p;
    std::memset(&p, 0, sizeof p);
    p.pr_sname = 'R';
    p.pr_uid = cs::userId();
    p.pr_gid = cs::groupId();
    p.pr_pid = static_cast<int>(f.processId);
    p.pr_ppid = static_cast<int>(cs::parentProcessId());
    p.pr_pgrp = static_cast<int>(cs::processGroupId());
    p.pr_sid = static_cast<int>(cs::sessionId());
    const char* name = cs::baseName(f.programPath);
    // Copies one byte less than the field holds, so the zero from memset always ends the name.
    std::strncpy(p.pr_fname, name, sizeof p.pr_fname - 1);
    // The arguments arrive separated by zeros. Those at the end are dropped and the inner ones
    // become spaces, so "a\0-b\0" turns into "a -b". Reading one byte less leaves room for the
    // closing zero.
    size_t n = cs::readFile("/proc/self/cmdline", p.pr_psargs, sizeof p.pr_psargs - 1);
    while (n > 0 && p.pr_psargs[n - 1] == '\0')
        --n;
    for (size_t i = 0; i < n; ++i) {
        if (p.pr_psargs[i] == '\0')
            p.pr_psargs[i] = ' ';
    }
    p.pr_psargs[n] = '\0';
    return p;
}

// One line for each thread with its id, state and name. It is built ahead of the notes because its
// length goes into their total.
void buildThreadsText(const CrashFacts& f) {
    TextBuffer t(g_threadsText, sizeof g_threadsText);
    for (size_t i = 0; i < f.threadCount; ++i) {
        const ThreadEntry& e = f.threads[i];
        t.addDec(e.id).add(' ').add(e.state).add(' ').add(e.name).add('\n');
    }
    g_threadsTextSize = t.size();
}

// Size of the content writeFileNote() writes: two numbers, three more for each file mapping, then
// the paths with their zeros. Two paths of 10 and 20 letters give 16 + 48 + 11 + 21 = 96.
size_t fileNoteSize(const CrashFacts& f, size_t* count) {
    size_t n = 0;
    size_t names = 0;
    for (size_t i = 0; i < f.mapCount; ++i) {
        if (f.maps[i].isFile()) {
            ++n;
            names += std::strlen(f.maps[i].path) + 1;
        }
    }
    *count = n;
    return 2 * sizeof(uint64_t) + n * 3 * sizeof(uint64_t) + names;
}

void writeFileNote(DumpWriter& out, const CrashFacts& f, size_t count, size_t size) {
    noteHeader(out, kCoreName, NT_FILE, size);
    const uint64_t head[2] = {count, kPage};
    out.put(head, sizeof head);
    for (size_t i = 0; i < f.mapCount; ++i) {
        const MemoryMap& m = f.maps[i];
        if (!m.isFile())
            continue;
        // The format wants the file offset in pages, the unit given in head: 0x3000 is written as
        // 3.
        const uint64_t triple[3] = {m.start, m.end, m.offset / kPage};
        out.put(triple, sizeof triple);
    }
    // Walks the maps in the same order as the loop above, since a path belongs to its address
    // range only by position.
    for (size_t i = 0; i < f.mapCount; ++i) {
        if (f.maps[i].isFile())
            out.put(f.maps[i].path, std::strlen(f.maps[i].path) + 1);
    }
    out.padTo(alignUp(out.offset(), 4));
}

// The maps text was parsed in place (each line's end became a zero): it is
// written with its line ends back.
void writeMapsNote(DumpWriter& out, const CrashFacts& f) {
    noteHeader(out, kKivoNoteName, kKivoNoteMaps, f.mapsTextLength);
    const char* p = f.mapsText;
    size_t left = f.mapsTextLength;
    while (left > 0) {
        const void* zero = std::memchr(p, '\0', left);
        // Each zero is replaced by one line end, so the length stated in the header holds.
        // "ab\0cd\0" goes out as "ab\n" and "cd\n", 6 bytes as before; a last line without a zero
        // is written as it is.
        size_t k = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : left;
        out.put(p, k);
        if (k < left) {
            out.put("\n", 1);
            ++k;
        }
        p += k;
        left -= k;
    }
    out.padTo(alignUp(out.offset(), 4));
}

}  // namespace

// False as soon as a write has failed; the file is then incomplete. The maps must number no more
// than kMaxMaps, the length of g_fileSize.
bool writeCoreDump(int fd, const CrashFacts& f) {
    chooseContents(f);
    buildThreadsText(f);
    g_auxvSize = cs::readFile("/proc/self/auxv", g_auxv, sizeof g_auxv);
    const bool fpValid = f.context && f.context->uc_mcontext.fpregs;
    const size_t kFpSize = sizeof(user_fpregs_struct);
    static_assert(sizeof(user_fpregs_struct) == 512, "fxsave area");

    size_t fileCount = 0;
    const size_t fileSize = fileNoteSize(f, &fileCount);
    // Each note written further down must be counted here under the same condition, because this
    // sum fixes both the size of the note segment and where the memory begins.
    size_t notes = noteSize(4, sizeof(elf_prstatus)) + noteSize(4, sizeof(elf_prpsinfo)) + noteSize(4, fileSize) +
                   noteSize(4, g_threadsTextSize) + noteSize(4, f.mapsTextLength);
    for (size_t t = 0; t < f.threadCount; ++t) {
        if (isOtherThread(f, f.threads[t]))
            notes += noteSize(4, sizeof(elf_prstatus)) + noteSize(4, kFpSize);
    }
    if (f.info)
        notes += noteSize(4, sizeof(siginfo_t));
    if (g_auxvSize > 0)
        notes += noteSize(4, g_auxvSize);
    if (fpValid)
        notes += noteSize(4, kFpSize);

    // One header for the notes and one for each mapping. Three mappings give 64 + 4 * 56 = 288 as
    // the start of the notes; with 5000 bytes of notes the data begins at 8192.
    const size_t phnum = 1 + f.mapCount;
    const uint64_t notesOffset = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    const uint64_t dataOffset = alignUp(notesOffset + notes, kPage);

    DumpWriter out(fd);
    Elf64_Ehdr eh;
    std::memset(&eh, 0, sizeof eh);
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    // More than 0xFFFF headers would need the extended numbering.
    eh.e_phnum = static_cast<Elf64_Half>(phnum < PN_XNUM ? phnum : PN_XNUM - 1);
    out.put(&eh, sizeof eh);

    Elf64_Phdr ph;
    std::memset(&ph, 0, sizeof ph);
    ph.p_type = PT_NOTE;
    ph.p_offset = notesOffset;
    ph.p_filesz = notes;
    ph.p_align = 4;
    out.put(&ph, sizeof ph);
    // Runs along the data: sizes of 4096, 0 and 8192 put the second and the third segment both at
    // dataOffset + 4096.
    uint64_t at = dataOffset;
    for (size_t i = 0; i + 1 < eh.e_phnum; ++i) {
        const MemoryMap& m = f.maps[i];
        std::memset(&ph, 0, sizeof ph);
        ph.p_type = PT_LOAD;
        ph.p_flags = (m.readable() ? PF_R : 0) | (m.writable() ? PF_W : 0) | (m.executable() ? PF_X : 0);
        ph.p_offset = at;
        ph.p_vaddr = m.start;
        ph.p_memsz = m.end - m.start;
        // May be less than p_memsz, even 0: the mapping is still listed with its address and
        // rights, but its remaining contents are not in the file.
        ph.p_filesz = g_fileSize[i];
        ph.p_align = kPage;
        out.put(&ph, sizeof ph);
        at += g_fileSize[i];
    }

    const elf_prstatus status = prStatus(f);
    note(out, kCoreName, NT_PRSTATUS, &status, sizeof status);
    const elf_prpsinfo ps = prPsInfo(f);
    note(out, kCoreName, NT_PRPSINFO, &ps, sizeof ps);
    if (f.info)
        note(out, kCoreName, NT_SIGINFO, f.info, sizeof(siginfo_t));
    if (g_auxvSize > 0)
        note(out, kCoreName, NT_AUXV, g_auxv, g_auxvSize);
    // Must stay between this thread's status note and the next one, because a reader gives such
    // notes to the thread whose status came last.
    if (fpValid)
        note(out, kCoreName, NT_FPREGSET, f.context->uc_mcontext.fpregs, kFpSize);
    writeFileNote(out, f, fileCount, fileSize);
    // The crashed thread comes first: a debugger starts with the first.
    for (size_t t = 0; t < f.threadCount; ++t) {
        if (!isOtherThread(f, f.threads[t]))
            continue;
        const elf_prstatus other = prStatusOf(f, f.threads[t]);
        note(out, kCoreName, NT_PRSTATUS, &other, sizeof other);
        // Its floating-point state is unknown: the state of a fresh thread.
        user_fpregs_struct fp;
        std::memset(&fp, 0, sizeof fp);
        fp.cwd = 0x37F;
        fp.mxcsr = 0x1F80;
        note(out, kCoreName, NT_FPREGSET, &fp, sizeof fp);
    }
    note(out, kKivoNoteName, kKivoNoteThreads, g_threadsText, g_threadsTextSize);
    writeMapsNote(out, f);

    // Moves to the offset the headers promise for the first segment; the gap becomes a hole.
    out.padTo(dataOffset);
    // The same order and sizes as in the headers. memory() fills in for unreadable pages, so each
    // segment takes exactly its g_fileSize and the next one starts where stated.
    for (size_t i = 0; i + 1 < eh.e_phnum && out.ok(); ++i) {
        if (g_fileSize[i] > 0)
            out.memory(f.maps[i].start, g_fileSize[i]);
    }
    // Has to come before the result is read: the last bytes may still be waiting in the buffer,
    // and a full disk may show only now.
    out.finish();
    return out.ok();
}

}  // namespace crashsnap
