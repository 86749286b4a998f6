/*
 * Turns raw crash data into what a report can print: addresses into module offsets, a stack into
 * program counters, signal numbers into names. prepareStackWalk must run first, at load, so that
 * walkStack can later work inside the handler. The addresses walkStack stores are the ones the
 * report passes to describeAddress, one at a time.
 */
#include "crashdump/crashfacts.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace crashsnap {

bool describeAddress(const CrashFacts& facts, uint64_t address, TextBuffer& out) {
    const MemoryMap* m = kos::crashsafe::findMap(facts.maps, facts.mapCount, address);
    if (!m || !m->isFile())
        return false;
    // m points into facts.maps, so the subtraction gives its index. The offset counts from the
    // module's base, not from this mapping: base 0x1000 and address 0x3010 give +0x2010.
    const uint64_t base = kos::crashsafe::moduleBase(facts.maps, facts.mapCount, static_cast<size_t>(m - facts.maps));
    out.add(kos::crashsafe::baseName(m->path)).add("+0x").addHex(address - base);
    return true;
}

void prepareStackWalk() {
    // Caches would be filled (and allocated) in the handler.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
}

size_t walkStack(const ucontext_t* context, uint64_t* pcs, size_t max) {
    if (max == 0)
        return 0;
    unw_context_t here;
    unw_cursor_t cursor;
    int rc;
    if (context) {
        // On x86-64 the unwinder's context is a ucontext_t; the signal frame
        // flag keeps the faulting address as it is (no call-site step back).
        rc = unw_init_local2(&cursor, const_cast<unw_context_t*>(reinterpret_cast<const unw_context_t*>(context)),
                             UNW_INIT_SIGNAL_FRAME);
    } else {
        unw_getcontext(&here);
        rc = unw_init_local(&cursor, &here);
    }
    // Without a cursor, a given context still yields one frame, its saved rip; max is at least 1
    // here, so pcs[0] exists.
    if (rc != 0) {
        if (!context)
            return 0;
        pcs[0] = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
        return 1;
    }
    size_t n = 0;
    // Stores before stepping, so the innermost frame is kept even when the first step fails. A
    // full table ends the loop before another step is taken.
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        pcs[n++] = static_cast<uint64_t>(ip);
    } while (n < max && unw_step(&cursor) > 0);
    return n;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

const char* signalCodeName(int signal, int code) {
    // Codes at or below zero say who sent the signal, whatever it is.
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: break;
    }
    struct Entry {
        int signal;
        int code;
        const char* name;
    };
    static const Entry kCodes[] = {
        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
        {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
        {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
        {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
        {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
        {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    };
    // Both fields must match because signals reuse the same numbers: code 1 is SEGV_MAPERR for
    // SIGSEGV but BUS_ADRALN for SIGBUS.
    for (const Entry& e : kCodes) {
        if (e.signal == signal && e.code == code)
            return e.name;
    }
    return nullptr;
}

}  // namespace crashsnap
