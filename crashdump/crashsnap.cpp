#include "crashdump/crashsnap.h"

#include <sys/stat.h>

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

// A dump holds the process's memory (passwords, tokens) and its report
// where everything lay: both are the user's alone, in a folder no one
// else may enter.
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

// "<program folder>/Dump" into base; false when it does not fit or the
// program's path is unknown.
bool addDumpFolder(TextBuffer& base) {
    if (cs::programPath(g_programPath, sizeof g_programPath) == 0)
        return false;
    const char* name = cs::baseName(g_programPath);
    base.add(g_programPath, static_cast<size_t>(name - g_programPath)).add("Dump");
    return !base.truncated();
}

// The local time zone and the unwinder are set up when the library is
// loaded, which is at start-up, far from any crash; so is the dump folder
// an older program left open to others closed.
__attribute__((constructor)) void prepare() {
    cs::prepareLocalTime();
    prepareStackWalk();
    TextBuffer folder(g_base, sizeof g_base);
    struct stat st;
    if (addDumpFolder(folder) && ::lstat(g_base, &st) == 0 && S_ISDIR(st.st_mode))
        cs::makeOwnFolder(g_base, kFolderMode);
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
    const int fd = cs::createFile(g_temp, kFileMode);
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

    // "<program folder>/Dump/<program file name>_YYYY_MM_DD_HH_MM_SS",
    // in a folder of this user's only.
    TextBuffer base(g_base, sizeof g_base);
    if (!addDumpFolder(base) || !cs::makeOwnFolder(g_base, kFolderMode))
        return;
    f.programPath = g_programPath;
    f.mapCount = cs::readMemoryMaps(g_mapsText, sizeof g_mapsText, g_maps, kMaxMaps, &f.mapsTextLength);
    f.maps = g_maps;
    f.mapsText = g_mapsText;
    f.threadCount = cs::listThreads(g_threads, kMaxThreads);
    f.threads = g_threads;
    f.frameCount = walkStack(f.context, g_frames, kMaxFrames);
    f.frames = g_frames;

    const cs::CivilTime t = cs::localTime(f.unixTime);
    base.add('/').add(cs::baseName(g_programPath)).add('_');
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
