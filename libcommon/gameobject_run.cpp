// Running a game: the run values, the client's command line, the start and
// the wait for the client; the client mode and the launcher's client entry.
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "applog.h"
#include "libcommon.h"
#include "usagereport.h"
#include "gamecore.h"
#include "gameentry.h"
#include "gameinstaller.h"
#include "gameobject.h"
#include "gamerunner.h"
#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/logmask.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/processunder.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "procutil.h"
#include "xmlload.h"

namespace {

using Hold = std::lock_guard<RankedMutex>;

// The status check gets 51 waits of 20 ms to finish before a run gives up.
constexpr int kInitWaits = 51;
constexpr int64_t kInitWaitMs = 20;
// Longest filled command template, in characters.
constexpr size_t kMaxTemplateText = 259;
// Usage report code of a failed run.
constexpr int kReportRunGameErr = 24;
// This game takes no run values on its command line.
constexpr int kGameWithoutRunValues = 1001;

const std::wstring kSdkLoginMode = L"36";          // the publisher SDK's source
const std::wstring kKivoLoginMode = L"KivoLogin";  // the external login program

using RunValues = CGameRunner::RunValues;

// The template with its "%s" markers replaced by the values in order. The
// template comes from a settings file: every other '%' stands for itself,
// a marker without a value left becomes empty, surplus values are dropped.
std::wstring FillTemplate(const std::wstring& pattern, std::initializer_list<const std::wstring*> values) {
    std::wstring out;
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size() && out.size() < kMaxTemplateText; ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L's') {
            if (next != values.end())
                out += **next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    if (out.size() > kMaxTemplateText)
        out.resize(kMaxTemplateText);
    return out;
}

std::wstring ComposeRunText(const RunValues& v) {
    if (v.token.empty() || v.serverIndex.empty() || v.serverGuid.empty())
        return std::wstring();
    if (v.loginMode == kSdkLoginMode)
        return FillTemplate(v.commandTemplate, {&v.loginMode, &v.token, &v.port, &v.serverGuid}) + L" NETBAR=" +
               v.netbar;
    if (v.loginMode == kKivoLoginMode)
        return v.token + L" PARAM3=" + v.serverGuid + L" NETBAR=" + v.netbar;
    return FillTemplate(v.commandTemplate, {&v.loginMode, &v.token, &v.serverIndex}) + L" NETBAR=" + v.netbar;
}

// The client's whole command line: a space, the catalogue's parameter text
// (not for the external login program), then the run values.
std::wstring ComposeCommandLine(int gameId, const GameCatalogue& game, const RunValues& v) {
    std::wstring line = L" ";
    if (v.loginMode != kKivoLoginMode)
        line += game.Parameter.get();
    if (!v.token.empty() && !v.serverIndex.empty() && gameId != kGameWithoutRunValues) {
        std::wstring text = ComposeRunText(v);
        if (!text.empty())
            line += L" " + text;
    }
    return line;
}

// Whether a value from outside (the login reply's token, the server list's
// GUID) could end its argument on the client's command line or begin
// another: a blank (Unicode's too), a quote or a control character.
bool LeavesItsArgument(const std::wstring& value) {
    for (const wchar_t c : value) {
        const bool blank = c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                           c == 0x205F || c == 0x3000 || c == 0xFEFF;
        const bool control = c <= 0x20 || (c >= 0x7F && c <= 0xA0);
        if (blank || control || c == L'"' || c == L'\'')
            return true;
    }
    return false;
}

void ReportRunFailure(const CGameCore& game, const std::string& info, const wchar_t* sentLog,
                      const wchar_t* failedLog) {
    const bool sent = ReportUsageEvent(kReportRunGameErr, info, &game.AbandonEvent());
    KIVO_LOGEX(sent ? sentLog : failedLog);
}

// Waits for the process to end; false when the lobby stops first.
bool WaitUnlessStopped(const CGameCore& game, kos::Process& process) { return process.waitUnless(&game.StopEvent()); }

// The game's client when it runs already: a process of this user of the
// client's program name whose program lies in the game's install folder (a
// namesake elsewhere is another program; one run through a runner counts by
// its argv[0]), and, where there is a desktop, with a window (one without is
// no game the player could see); its desktop window is brought to the
// front. 0 when none runs.
int FindRunningClient(const std::wstring& programName, const std::wstring& installFolder) {
    if (programName.empty() || installFolder.empty())
        return 0;
    const bool desktop = kos::x11DisplayAvailable();
    int windowless = 0;
    for (int pid : kos::findProcessesUnder(kos::wideToUtf8(programName), {kos::wideToUtf8(installFolder)})) {
        if (FindWindowByProcessId(pid)) {
            kos::activateWindowOfProcess(pid);
            return pid;
        }
        if (!windowless)
            windowless = pid;
    }
    return desktop ? 0 : windowless;
}

}  // namespace

CGameRunner::CGameRunner(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install)
    : m_core(core), m_catalogue(catalogue), m_install(install), m_lock(core.lock) {}

bool CGameRunner::Run(std::wstring commandTemplate, std::wstring loginMode, std::wstring port, std::wstring token,
                      std::wstring serverIndex, std::wstring serverGuid, std::wstring netbar) {
    {
        Hold hold(m_core.lock);
        runTemplate.set(std::move(commandTemplate));
        runLoginMode.set(std::move(loginMode));
        runPort.set(std::move(port));
        runToken.set(std::move(token));
        runServerIndex.set(std::move(serverIndex));
        runServerGuid.set(std::move(serverGuid));
        runNetbar.set(std::move(netbar));
    }
    KIVO_LOGEX(L"Start Game by Vek.exe.");
    return m_core.StartWorker(*this, &CGameRunner::RunGameThread);
}

CGameRunner::RunValues CGameRunner::ReadRunValues() const {
    // One RunGame replaces all seven at once; read them as one set.
    Hold hold(m_core.lock);
    return {runTemplate.get(),    runLoginMode.get(),  runPort.get(),  runToken.get(),
            runServerIndex.get(), runServerGuid.get(), runNetbar.get()};
}

std::wstring CGameRunner::BuildCommandLine() const { return ComposeRunText(ReadRunValues()); }

void CGameRunner::RunGameThread() {
    const int id = m_core.ID;
    for (int waits = 0; !m_core.isInitFinished; ++waits) {
        KIVO_LOGEX(L"[%d][RunGameThread]UnInitFinished before RunGame.", id);
        if (waits >= kInitWaits) {
            m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_RUN_FAILED, std::string());
            ReportRunFailure(m_core, "!InitFinished-922", L"DataUp ePointRunGameErr InitFinished success.",
                             L"DataUp ePointRunGameErr InitFinished failed.");
            return;
        }
        if (!m_core.SleepUnlessStopped(kInitWaitMs))
            return;
    }

    const std::wstring clientPath = m_install.clientPath.get();
    KIVO_LOGEX(L"Startup the game(%s)！", clientPath);
    if (!FileExists(clientPath)) {
        KIVO_LOGEX(L"Failed to startup the game, the client file of game doesn't exist(%s)！", clientPath);
        m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_CLIENT_NOT_FOUND, std::string());
        return;
    }
    const std::string refusal = GameProgramRefusal(clientPath);
    if (!refusal.empty()) {
        m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_FOLDER_REFUSED, refusal);
        return;
    }

    // A client that runs already is brought forward and waited for; it is
    // not started twice.
    std::wstring installFolder = m_install.installRoot.get();
    if (installFolder.empty())
        installFolder = GetFileDir(clientPath);
    if (int pid = FindRunningClient(GetFileName(m_catalogue.ClientExeName.get()), installFolder)) {
        kos::Process running = kos::Process::open(pid);
        if (running.valid() && !WaitUnlessStopped(m_core, running))
            return;
        m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, std::string());
        return;
    }

    const RunValues values = ReadRunValues();
    for (const auto& [what, value] : {std::pair{L"token", &values.token}, {L"GUID", &values.serverGuid}}) {
        if (LeavesItsArgument(*value)) {
            KIVO_LOGEX(L"[%d]The %s holds a blank, a quote or a control character: the game is not started.", id, what);
            m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_RUN_FAILED, std::string());
            return;
        }
    }

    m_core.isRunning = true;
    const std::wstring commandLine = ComposeCommandLine(m_core.ID, m_catalogue, values);
    // The log shows the token by its first characters only.
    RunValues logged = values;
    logged.token = kos::maskSecret(values.token);
    KIVO_LOGEX(L"Startup the game(%s), cmdline:%s！", clientPath, ComposeCommandLine(m_core.ID, m_catalogue, logged));

    const std::string program = kos::wideToUtf8(clientPath);
    const std::string line = kos::wideToUtf8(commandLine);
    const std::string folder = kos::wideToUtf8(GetFileDir(clientPath));
    int result = KIVO_ERROR_OK;
    kos::SpawnResult started = kos::spawn(program, line, folder, kos::ShowWindow::Normal);
    if (started.ok()) {
        NotifyGameProcessStarted(static_cast<uint32_t>(started.process.pid()));
        m_core.DispatchEvent(EVENT_TYPE_GAME_STARTED, KIVO_ERROR_OK, std::string());
        if (!WaitUnlessStopped(m_core, started.process)) {
            // The lobby is closing; the client lives on without us.
            started.process.release();
            m_core.isRunning = false;
            return;
        }
        std::optional<int> exitCode = started.process.exitCode();
        if (!m_catalogue.NeedCheckUpdate)
            exitCode = 0;
        if (exitCode && *exitCode == 0) {
            KIVO_LOGEX(L"Run the game client successfully(%s)", clientPath);
        } else if (m_core.ReadLastCall()) {
            result = KIVO_ERROR_OK;
        } else {
            KIVO_LOGEX(L"Failed to run the game client(%s)", clientPath);
            ReportRunFailure(m_core, "GetExitCodeProcess:" + std::to_string(exitCode.value_or(-1)) + "(922)",
                             L"DataUp ePointRunGameErr InitFinished success.",
                             L"DataUp ePointRunGameErr InitFinished failed.");
            result = KIVO_ERROR_RUN_FAILED;
        }
    } else {
        KIVO_LOGEX(L"Failed to run the game client(%s)，errcode:%d[CreateProcess]", clientPath, started.error);
        kos::SpawnResult shell = kos::shellExecute(program, line, folder, kos::ShowWindow::Normal);
        if (shell.ok()) {
            shell.process.release();
            m_core.DispatchEvent(EVENT_TYPE_GAME_STARTED, KIVO_ERROR_OK, std::string());
            KIVO_LOGEX(L"[%d]RunGameLauncher:Run Launcher success.[ShellExecuteEx]", id);
        } else {
            KIVO_LOGEX(L"Failed to run launcher(%s), error code:%d[ShellExecuteEx]\n", clientPath, shell.error);
            ReportRunFailure(m_core, "ShellExecuteEx:GetLastError:" + std::to_string(shell.error),
                             L"DataUp ePointRunGameErr CreateProcess success.",
                             L"DataUp ePointRunGameErr CreateProcess failed.");
            result = KIVO_ERROR_RUN_FAILED;
        }
    }

    m_core.WriteLastCall();
    m_core.isRunning = false;
    m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, result, std::string());
}

void CGameRunner::WaitForGameThread() {
    if (!m_core.SleepUnlessStopped(3000))
        return;
    m_core.isRunning = true;
    const std::wstring name = m_catalogue.Name.get();
    KIVO_LOGEX(L"%s:WaitForGameQuit.", name);
    kos::Process client = OpenProcessByModule(nullptr, GetFileName(m_catalogue.ClientExeName.get()));
    if (!client.valid()) {
        KIVO_LOGEX(L"%s:INVALID_HANDLE_VALUE.", name);
        m_core.isRunning = false;
        return;
    }
    KIVO_LOGEX(L"%s:Find Vek process.", name);
    const bool ended = WaitUnlessStopped(m_core, client);
    m_core.isRunning = false;
    if (ended)
        m_core.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, std::string());
}

void CGameRunner::SetClientMode(int mode) {
    m_install.clientMode = mode;
    if (mode == 0)
        m_install.clientPath.set(ToForwardSlashes(m_install.installRoot.get() + L"\\") +
                                 m_catalogue.ClientExeName.get());
    else if (mode == 1)
        m_install.clientPath.set(
            ToForwardSlashes(m_install.installRoot.get() + L"\\" + m_catalogue.UDir.get() + L"\\") +
            m_catalogue.UClientExeName.get());
}

namespace {

// The document as TinyXML saves it (a UTF-8 byte-order mark when the file
// had one, a line end after each top-level node), with CR LF line ends.
bool SerializeDocument(const TiXmlDocument& doc, std::string& out) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (!stream)
        return false;
    const bool ok = doc.SaveFile(stream);
    std::fclose(stream);
    std::unique_ptr<char, void (*)(void*)> owned(buffer, &std::free);
    if (!ok || !buffer)
        return false;
    out.clear();
    out.reserve(size + size / 16);
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\n')
            out += '\r';
        out += buffer[i];
    }
    return true;
}

bool StartsWithUtf8Bom(const std::string& bytes) { return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0; }

// The document's texts are UTF-8 when it says so; otherwise they are in
// the ANSI code page.
bool IsUtf8Document(const TiXmlDocument& doc, bool hadBom) {
    if (hadBom)
        return true;
    for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
        if (const TiXmlDeclaration* declaration = node->ToDeclaration())
            return kos::equalsNoCase(std::string_view(declaration->Encoding()), "utf-8");
    }
    return false;
}

}  // namespace

void CGameRunner::SetLauncherGameExe() {
    const std::wstring file = ToForwardSlashes(m_install.installRoot.get() + L"\\" + m_catalogue.ConfigDir.get() +
                                               L"\\" + m_catalogue.Cfg.get());
    const std::string plainPath = kos::resolveCase(kos::nativePath(file));
    std::string twinPath = kos::nativePath(file);
    if (twinPath.size() > 4)
        twinPath[twinPath.size() - 3] = 'e';
    twinPath = kos::resolveCase(twinPath);

    // Written back in the form it was read: the launcher reads its scrambled
    // file only when it cannot read the plain one.
    TiXmlDocument doc;
    std::string path;
    bool scrambled = false;
    if (kos::isRegularFile(plainPath) && LoadPlainFile(doc, plainPath)) {
        path = plainPath;
    } else if (kos::isRegularFile(twinPath) && LoadScrambledFile(doc, twinPath.c_str())) {
        path = twinPath;
        scrambled = true;
    } else {
        return;
    }
    std::string original;
    if (!kos::readWholeFile(path, original))
        return;
    const bool hadBom = StartsWithUtf8Bom(scrambled ? ScrambleXmlBytes(original.substr(0, 3)) : original);

    TiXmlElement* root = doc.FirstChildElement("root");
    TiXmlElement* settings = root ? root->FirstChildElement("usersettings") : nullptr;
    TiXmlElement* entry = settings ? settings->FirstChildElement("Game_EXE_Name") : nullptr;
    if (!entry)
        return;

    std::wstring value;
    const int mode = m_install.clientMode;
    if (mode == 0)
        value = m_catalogue.ClientExeName.get();
    else if (mode == 1)
        value = m_catalogue.UDir.get() + L"\\" + m_catalogue.UClientExeName.get();
    if (mode == 0 || mode == 1) {
        const std::string bytes = IsUtf8Document(doc, hadBom) ? kos::wideToUtf8(value) : kos::wideToAnsi(value);
        for (TiXmlAttribute* a = entry->FirstAttribute(); a; a = a->Next())
            if (std::strcmp(a->Name(), "path") == 0)
                a->SetValue(bytes);
    }

    std::string text;
    if (!SerializeDocument(doc, text))
        return;
    kos::writeFileAtomic(path, scrambled ? ScrambleXmlBytes(text) : text);
}

bool CGameObject::CheckInstalled() {
    const bool installed = IsInstalled();
    isInitFinished = true;
    hasVersionInfo = true;
    return installed;
}
