/*
 * Builds the text report of a crash and writes it out. writeReport lays a TextBuffer over one
 * static array, formatReport fills it section by section from CrashFacts, and the finished text
 * goes to the file in one writeAll call. Since the array is shared, calls must not overlap; the
 * busy flag in CreateCrashsnapFile sees to that.
 */
#include "crashdump/report.h"

namespace crashsnap {
namespace {

struct Reg {
    const char* name;
    int index;
};

void addRegs(const CrashFacts& f, TextBuffer& out, const Reg* regs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            out.add(' ');
        out.add(regs[i].name).add(" = ").addHex(f.reg(regs[i].index), 16);
    }
    out.add('\n');
}

void addSignal(const CrashFacts& f, TextBuffer& out) {
    out.add("Signal: ").add(signalName(f.signal)).add(" (").addDec(f.signal).add(')');
    if (!f.info) {
        out.add('\n');
        return;
    }
    const int code = f.info->si_code;
    out.add(", code ");
    if (const char* name = signalCodeName(f.signal, code))
        out.add(name);
    else
        out.addDec(code);
    // si_pid and si_addr share storage in siginfo_t, so the code decides which one is meaningful:
    // SI_TKILL (-6) prints the sender, SEGV_MAPERR (1) the address.
    if (code <= 0)
        out.add(", sent by process ").addDec(f.info->si_pid);
    else
        out.add(", address ").addHex(reinterpret_cast<uint64_t>(f.info->si_addr), 16);
    out.add('\n');
}

}  // namespace

void formatReport(const CrashFacts& f, TextBuffer& out) {
    out.add("Version:").addDec(kReportVersion).add("\n\n");
    out.add("ThreadID:").addDec(f.threadId).add("\n\n");
    // In hexadecimal, unlike the decimal number on the Signal line: SIGSEGV, 11, shows as
    // 0000000B.
    out.add("ExceptionCode: ").addHex(static_cast<uint32_t>(f.signal), 8).add('\n');
    addSignal(f, out);
    out.add('\n');

    out.add("Register:\n");
    static const Reg kLine1[] = {
        {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI}};
    addRegs(f, out, kLine1, sizeof kLine1 / sizeof kLine1[0]);
    // Selector 3 is the top 16 bits of REG_CSGSFS and is used only when this flag is set;
    // otherwise, and without a context, 002B is printed.
    const uint16_t ss = f.context && (f.context->uc_flags & 0x2) ? f.selector(3) : 0x2B;
    out.add("RDI = ").addHex(f.reg(REG_RDI), 16);
    out.add(" CS:RIP = ").addHex(f.selector(0), 4).add(':').addHex(f.pc(), 16);
    out.add(" SS:RSP = ").addHex(ss, 4).add(':').addHex(f.sp(), 16);
    out.add(" RBP = ").addHex(f.reg(REG_RBP), 16);
    out.add(" EFL = ").addHex(f.reg(REG_EFL), 8).add('\n');
    static const Reg kLine3[] = {{"R8", REG_R8}, {"R9", REG_R9}, {"R10", REG_R10}, {"R11", REG_R11}};
    addRegs(f, out, kLine3, sizeof kLine3 / sizeof kLine3[0]);
    static const Reg kLine4[] = {{"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}};
    addRegs(f, out, kLine4, sizeof kLine4 / sizeof kLine4[0]);
    out.add('\n');

    out.add("Stack:\n");
    for (size_t i = 0; i < f.frameCount; ++i) {
        out.add("0x").addHex(f.frames[i], 16).add(" [");
        // A failed lookup adds nothing, so UNKNOWN stands alone between the brackets.
        if (!describeAddress(f, f.frames[i], out))
            out.add("UNKNOWN");
        out.add("]\n");
    }
}

bool writeReport(int fd, const CrashFacts& facts) {
    // Room for every frame the walk may yield with a long module name.
    static char text[128 * 1024];
    TextBuffer out(text, sizeof text);
    formatReport(facts, out);
    return kos::crashsafe::writeAll(fd, out.data(), out.size());
}

}  // namespace crashsnap
