#pragma once
// The ".txt" report, UTF-8 text with LF line ends:
//
//   Version:80
//
//   ThreadID:<decimal id of the crashed thread>
//
//   ExceptionCode: <signal number, %08X>
//   Signal: <name> (<number>), code <si_code name or number>, address <fault address, %016X>
//
//   Register:
//   RAX = %016X RBX = %016X RCX = %016X RDX = %016X RSI = %016X
//   RDI = %016X CS:RIP = %04X:%016X SS:RSP = %04X:%016X RBP = %016X EFL = %08X
//   R8 = %016X R9 = %016X R10 = %016X R11 = %016X
//   R12 = %016X R13 = %016X R14 = %016X R15 = %016X
//
//   Stack:
//   0x%016X [<module file name>+0x<offset in the module>]   (or [UNKNOWN])
//   ...
//
// One stack line per frame the stack walk yields, innermost first, at most
// kMaxFrames (a deeper stack ends there; the report is never cut within);
// the address inside its module is what addr2line takes. A signal sent by a
// process shows "sent by process <pid>" in place of the address.
#include "crashdump/crashfacts.h"

namespace crashsnap {

// The report's text into out.
void formatReport(const CrashFacts& facts, TextBuffer& out);

// Formats the report and writes it to fd; false when the write failed.
bool writeReport(int fd, const CrashFacts& facts);

constexpr int kReportVersion = 80;

}  // namespace crashsnap
