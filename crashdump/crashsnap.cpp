#include "crashdump/crashsnap.h"

#include <atomic>

#include "crashdump/coredump.h"
#include "crashdump/crashfacts.h"
#include "crashdump/report.h"

namespace crashsnap {
namespace {

namespace cs = kos::crashsafe;

// Everything lives here, not on the (small, alternate) stack of the crashed
// thread.
char g_programPath[4096];
char g_mapsText[1 << 20];
MemoryMap g_maps[kMaxMaps];
ThreadEntry g_threads[kMaxThreads];
uint64_t g_frames[kMaxFrames];
char g_base[4096 + 64];
char g_final[4096 + 96];
char g_temp[4096 + 96];
// One call at a time: the tables above are shared.
std::atomic<bool> g_busy{false};

// The local time zone and the unwinder are set up when the library is
// loaded, which is at start-up, far from any crash.
__attribute__((constructor)) void prepare() {
    cs::prepareLocalTime();
    prepareStackWalk();
}

// Writes one file under a temporary name, then gives it its name: a file
// of the final name is always whole.
void writeFile(const char* extension, bool (*write)(int, const CrashFacts&), const CrashFacts& facts) {
    TextBuffer finalName(g_final, sizeof g_final);
    finalName.add(g_base).add(extension);
    TextBuffer tempName(g_temp, sizeof g_temp);
    tempName.add(g_base).add(extension).add(".part");
    if (finalName.truncated() || tempName.truncated())
        return;
    const int fd = cs::createFile(g_temp, 0644);
    if (fd < 0)
        return;
    bool ok = write(fd, facts);
    ok = cs::syncFile(fd) && ok;
    cs::closeFile(fd);
    if (!ok || !cs::renameFile(g_temp, g_final))
        cs::removeFile(g_temp);
}

void writeCrashFiles(int signal, void* signalInfo, void* context) {
    CrashFacts f;
    f.signal = signal;
    f.info = static_cast<const siginfo_t*>(signalInfo);
    f.context = static_cast<const ucontext_t*>(context);
    f.processId = cs::processId();
    f.threadId = cs::threadId();
    f.unixTime = cs::unixNow();

    if (cs::programPath(g_programPath, sizeof g_programPath) == 0)
        return;
    f.programPath = g_programPath;
    f.mapCount = cs::readMemoryMaps(g_mapsText, sizeof g_mapsText, g_maps, kMaxMaps, &f.mapsTextLength);
    f.maps = g_maps;
    f.mapsText = g_mapsText;
    f.threadCount = cs::listThreads(g_threads, kMaxThreads);
    f.threads = g_threads;
    f.frameCount = walkStack(f.context, g_frames, kMaxFrames);
    f.frames = g_frames;

    // "<program folder>/Dump/<program file name>_YYYY_MM_DD_HH_MM_SS".
    const char* name = cs::baseName(g_programPath);
    TextBuffer base(g_base, sizeof g_base);
    base.add(g_programPath, static_cast<size_t>(name - g_programPath)).add("Dump");
    cs::makeFolder(g_base, 0755);
    const cs::CivilTime t = cs::localTime(f.unixTime);
    base.add('/').add(name).add('_');
    base.addUDec(static_cast<uint64_t>(t.year), 4).add('_').addUDec(static_cast<uint64_t>(t.month), 2).add('_');
    base.addUDec(static_cast<uint64_t>(t.day), 2).add('_').addUDec(static_cast<uint64_t>(t.hour), 2).add('_');
    base.addUDec(static_cast<uint64_t>(t.minute), 2).add('_').addUDec(static_cast<uint64_t>(t.second), 2);
    if (base.truncated())
        return;

    // The report first: it is small and says the most.
    writeFile(".txt", writeReport, f);
    writeFile(".dmp", writeCoreDump, f);
}

}  // namespace
}  // namespace crashsnap

extern "C" int CreateCrashsnapFile(int signal, void* signalInfo, void* context) {
    if (!crashsnap::g_busy.exchange(true)) {
        crashsnap::writeCrashFiles(signal, signalInfo, context);
        crashsnap::g_busy.store(false);
    }
    return 0;
}
