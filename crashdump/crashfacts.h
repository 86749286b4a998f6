#pragma once
// What the writer learns about a crash before it writes a file; both the
// dump and the report are made from it. Everything lives in static storage
// of the library (the writer runs inside a crash handler, once at a time).
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "oslayer/crashsafe.h"

namespace crashsnap {

using kos::crashsafe::MemoryMap;
using kos::crashsafe::TextBuffer;
using kos::crashsafe::ThreadEntry;

// Capacities of the static tables the writer fills.
constexpr size_t kMaxMaps = 8192;
constexpr size_t kMaxThreads = 1024;
constexpr size_t kMaxFrames = 256;

struct CrashFacts {
    int signal = 0;
    const siginfo_t* info = nullptr;      // may be null
    const ucontext_t* context = nullptr;  // may be null: no registers
    long processId = 0;
    long threadId = 0;
    const char* programPath = "";
    int64_t unixTime = 0;

    const MemoryMap* maps = nullptr;
    size_t mapCount = 0;
    // The maps as the kernel wrote them, with a zero where each path ended.
    const char* mapsText = "";
    size_t mapsTextLength = 0;

    const ThreadEntry* threads = nullptr;
    size_t threadCount = 0;

    // Program-counter addresses of the crashed thread's frames, innermost
    // first.
    const uint64_t* frames = nullptr;
    size_t frameCount = 0;

    // A register of the crashed thread (REG_RIP, ...); 0 without a context.
    uint64_t reg(int index) const { return context ? static_cast<uint64_t>(context->uc_mcontext.gregs[index]) : 0; }
    uint64_t pc() const { return reg(REG_RIP); }
    uint64_t sp() const { return reg(REG_RSP); }
    // Segment selectors packed in REG_CSGSFS: cs, gs, fs, (ss on newer
    // kernels).
    uint16_t selector(int which) const { return static_cast<uint16_t>(reg(REG_CSGSFS) >> (16 * which)); }
};

// "<file name>+0x<offset from the module's load base>" of the module that
// holds address; false (and nothing added) when no file is mapped there.
bool describeAddress(const CrashFacts& facts, uint64_t address, TextBuffer& out);

// Walks the stack of the thread whose signal context this is (null: the
// calling thread) and stores up to max program counters; returns how many.
// Async-signal-safe as the unwinder is once prepareStackWalk() ran.
size_t walkStack(const ucontext_t* context, uint64_t* pcs, size_t max);
// Sets the unwinder up for use in a crash handler (no caches that
// allocate). Called when the library is loaded.
void prepareStackWalk();

// The name of a signal ("SIGSEGV"); "signal" for others.
const char* signalName(int signal);
// The name of a signal's si_code ("SEGV_MAPERR", "SI_USER"), or null.
const char* signalCodeName(int signal, int code);

}  // namespace crashsnap
