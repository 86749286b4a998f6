// The program entry's rules: what a cut-off run left, the display scale,
// one instance at a time, the start options, the "--diriri" value, the skin,
// and what waits for the first window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "busfixtures.h"
#include "fakechild.h"
#include "oslayer/instancelock.h"
#include "oslayer/paths.h"
#include "qtapp.h"
#include "sandbox.h"
#include "services/startup.h"
#include "waituntil.h"

namespace {

// ---- what a cut-off run left

struct LeftFile {
    const char* folder;  // "prog" (the program folder), "data" (the common data folder) or the sandbox's
    const char* name;    // "{ended}": a writer that has ended; "{running}": this process
    bool removed;
};

// The lobby's own folders are swept; its files and others' files that look
// like its temporary ones stay, and so does everything in the folders it
// does not write into.
const LeftFile kLeftFiles[] = {
    {"prog", ".Account.db.{ended}.0.7.tmp", true},
    {"prog", ".settings.cfg.{ended}.12.99.tmp", true},
    {"prog/Config", ".GameInfo.db.{ended}.1.8.tmp", true},
    {"data/Kivo.net", ".Vavovuz.od.{ended}.3.1.tmp", true},
    {"data/Kivo.net", ".KivoAssist.cfg.{ended}.0.5.tmp", true},
    {"prog/cache", ".fetch.{ended}.0.3.tmp", true},                // a fetch into the cache
    {"prog/cache/82", ".newupdatecfg.xml.{ended}.1.4.tmp", true},  // a game's version file
    {"prog", ".Account.db.{running}.4.4.tmp", false},              // a write under way
    {"prog", "Account.db.{ended}.0.1.tmp", false},                 // no leading dot
    {"prog", ".Account.db.tmp", false},
    {"prog", ".Account.db.{ended}.0.1.tmp.bak", false},
    {"prog", "settings.cfg", false},
    {"prog/Config", ".GameInfo.db.{ended}.x.8.tmp", false},
    {"prog/Config", "GameInfo.db", false},
    {"data/Kivo.net", "Vavovuz.od", false},
    {"prog/Download/82", ".Zivoruv_full.zip.{ended}.0.1.tmp", false},  // below the program folder
    {"data", ".mimeapps.list.{ended}.0.1.tmp", false},                 // the data folder is everyone's
    {"data/Other", ".Other.db.{ended}.0.1.tmp", false},
    {"home", ".profile.{ended}.0.1.tmp", false},
};

class TidyAtStart : public kivotest::SandboxTest {};

TEST_F(TidyAtStart, OwnTemporaryFilesOfEndedWritesGoFromTheLobbysFoldersAlone) {
    const std::string prog = sandbox.useProgramDir();
    ASSERT_EQ(kos::specialFolder(kos::SpecialFolder::CommonAppData), sandbox.path("data"));
    const std::pair<std::string, std::string> pids[] = {{"{ended}", std::to_string(kivotest::endedProcessId())},
                                                        {"{running}", std::to_string(::getpid())}};
    auto pathOf = [&](const LeftFile& f) {
        std::string name = f.name;
        for (const auto& [mark, pid] : pids)
            if (size_t at = name.find(mark); at != std::string::npos)
                name.replace(at, mark.size(), pid);
        return sandbox.path(std::string(f.folder) + "/" + name);
    };
    std::vector<std::string> paths;
    int removed = 0;
    for (const LeftFile& f : kLeftFiles) {
        paths.push_back(pathOf(f));
        kivotest::writeFile(paths.back(), "accounts");
        removed += f.removed ? 1 : 0;
    }
    // The saved accounts as a kill or an older lobby left them.
    kivotest::writeFile(prog + "Account.db", std::string(130, '\0'));
    for (const char* file : {"Account.db", "settings.cfg"})
        ASSERT_EQ(::chmod((prog + file).c_str(), 0644), 0);

    EXPECT_EQ(TidyFilesAtStart(), removed);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(std::filesystem::exists(paths[i]), !kLeftFiles[i].removed) << paths[i];
    auto modeOf = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(modeOf(prog + "Account.db"), 0600u);
    EXPECT_EQ(modeOf(prog + "settings.cfg"), 0644u);
    EXPECT_EQ(AccountFilePath().toStdString(), prog + "Account.db");

    // Nothing more to do the next time; nothing is made.
    std::filesystem::remove(prog + "Account.db");
    EXPECT_EQ(TidyFilesAtStart(), 0);
    EXPECT_FALSE(std::filesystem::exists(prog + "Account.db"));
}

// What an older lobby made under umask 000 was open to every local user's
// writing; the next start takes that from the lobby's folders and its files
// in them. Another user's file and the data folder everyone shares keep
// their modes.
TEST_F(TidyAtStart, WhatAnOlderLobbyLeftWritableByOthersIsNarrowed) {
    const std::string prog = sandbox.useProgramDir();
    struct Entry {
        const char* path;
        bool folder;
        unsigned before, after;
        bool anotherUsers;
    };
    // clang-format off
    const Entry entries[] = {
        {"prog/Log",                                 true,  0777, 0755, false},
        {"prog/Log/KivoNet-2026-1-2.log",            false, 0666, 0644, false},
        {"prog/Download",                            true,  0777, 0755, false},
        {"prog/Download/82",                         true,  0777, 0755, false},
        {"prog/Download/82/Zivoruv_full.zip.part",   false, 0666, 0644, false},
        {"prog/cache",                               true,  0777, 0755, false},
        {"prog/cache/82",                            true,  0777, 0755, false},
        {"prog/cache/82/newupdatecfg.xml",           false, 0666, 0644, false},
        {"prog/Config",                              true,  0775, 0755, false},
        {"prog/Config/GameInfo.db",                  false, 0664, 0644, false},
        {"prog/kivolobby",                           false, 0777, 0755, false},
        {"data/Kivo.net",                            true,  0777, 0755, false},
        {"data/Kivo.net/Vavovuz.od",                 false, 0666, 0644, false},
        {"data",                                     true,  0777, 0777, false},
        {"data/mimeapps.list",                       false, 0666, 0666, false},
        {"prog/Log/KivoNet-2026-1-1.log",            false, 0666, 0666, true},
    };
    // clang-format on
    for (const Entry& e : entries) {
        const std::string path = sandbox.path(e.path);
        if (e.folder)
            std::filesystem::create_directories(path);
        else
            kivotest::writeFile(path, "x");
        if (e.anotherUsers && kivotest::Sandbox::otherUserIsReal()) {
            ASSERT_EQ(::chown(path.c_str(), kivotest::Sandbox::kOtherUser, kivotest::Sandbox::kOtherUser), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), e.before), 0) << e.path;
    }

    TidyFilesAtStart();
    for (const Entry& e : entries) {
        if (e.anotherUsers && !kivotest::Sandbox::otherUserIsReal())
            continue;
        struct stat st {};
        ASSERT_EQ(::stat(sandbox.path(e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_mode & 07777, e.after) << e.path;
    }
}

// ---- display scale

struct ScaleCase {
    const char* name;
    double width, height, ratio;
    double scale;
    const char* qtFactor;  // null: not set
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class DisplayScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DisplayScaleTest, ScaleAndQtFactor) {
    const ScaleCase& c = GetParam();
    DisplayScale s = ComputeDisplayScale(c.width, c.height, c.ratio);
    EXPECT_EQ(s.scale, c.scale);
    EXPECT_DOUBLE_EQ(s.workAreaWidth, c.width * c.ratio);
    EXPECT_DOUBLE_EQ(s.workAreaHeight, c.height * c.ratio);
    EXPECT_EQ(s.setsQtScaleFactor, c.qtFactor != nullptr);
    if (c.qtFactor) {
        EXPECT_EQ(s.qtScaleFactor.toStdString(), c.qtFactor);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DisplayScaleTest,
                         ::testing::Values(
                             // X11 and any unscaled desktop: nothing changes.
                             ScaleCase{"Unscaled", 1920, 1040, 1.0, 1.0, nullptr},
                             // A 3840-pixel panel reported as 1920: the interface doubles and Qt
                             // adds nothing of its own.
                             ScaleCase{"Doubled", 1920, 1040, 2.0, 2.0, "1"},
                             // 150 % rounds to 2, but the area holds the design size only once.
                             ScaleCase{"OneAndAHalf", 1280, 720, 1.5, 1.0, "0.5"},
                             ScaleCase{"ThreeTimes", 1000, 600, 3.0, 2.0, "0.666667"},
                             // A quotient of 0 counts as the rounded ratio.
                             ScaleCase{"TooNarrowForTheDesign", 600, 400, 2.0, 1.0, "0.5"},
                             ScaleCase{"BelowHalf", 1920, 1040, 0.4, 1.0, nullptr}),
                         [](const ::testing::TestParamInfo<ScaleCase>& row) { return row.param.name; });

TEST(DisplayScaleApply, SetsTheGlobalsAndQtFactorOnlyWhenScaled) {
    qunsetenv("QT_SCALE_FACTOR");
    ApplyDisplayScale(ComputeDisplayScale(1920, 1040, 1.0));
    EXPECT_EQ(g_Scale, 1.0);
    EXPECT_EQ(g_workAreaWidth, 1920);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));
    ApplyDisplayScale(ComputeDisplayScale(1920, 1040, 2.0));
    EXPECT_EQ(g_scaleFactor, 2.0);
    EXPECT_EQ(g_WorkAreaHeight, 2080);
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), "1");
    qunsetenv("QT_SCALE_FACTOR");
}

// ---- one instance

class SingleInstanceTest : public kivotest::SandboxTest {
protected:
    void TearDown() override { ReleaseSingleInstance(); }
};

TEST_F(SingleInstanceTest, FirstTakesTheLockAndTheNextMayStartAgain) {
    EXPECT_TRUE(CheckSingleInstance());
    EXPECT_TRUE(HoldsSingleInstance());
    ReleaseSingleInstance();
    EXPECT_FALSE(HoldsSingleInstance());
    kos::InstanceLock next;
    EXPECT_EQ(next.acquire(kSingleInstanceName, 0), kos::LockResult::Acquired);
}

TEST_F(SingleInstanceTest, BusyWithAWindowActivatesItAndRefuses) {
    kos::InstanceLock running;
    ASSERT_EQ(running.acquire(kSingleInstanceName, 0), kos::LockResult::Acquired);
    kivotest::ServedWindow window(L"MainWindowClass", L"kivonetplatform");
    ASSERT_TRUE(window.ref());
    EXPECT_FALSE(CheckSingleInstance());
    ASSERT_TRUE(window.waitForCount(1, 5000));
    EXPECT_EQ(window.received().front().message, kActivateInstanceMessage);
    EXPECT_FALSE(HoldsSingleInstance());
}

TEST_F(SingleInstanceTest, BusyWithoutAWindowGoesOnWithoutTheLock) {
    kos::InstanceLock loggingIn;
    ASSERT_EQ(loggingIn.acquire(kSingleInstanceName, 0), kos::LockResult::Acquired);
    kivotest::ServedWindow other(L"MainWindowClass", L"KivoNetPlatform2");
    EXPECT_TRUE(CheckSingleInstance());
    EXPECT_FALSE(HoldsSingleInstance());
    EXPECT_TRUE(other.received().empty());
}

// ---- start options

class StartOptionsTest : public kivotest::SandboxTest {
protected:
    // The platform launcher in folder, recording how it was started.
    std::string installLauncher(const std::string& folder) {
        return kivotest::installFakeChild(folder, "Kivo.net Launcher", {{"RECORD", record()}});
    }
    std::string record() const { return sandbox.path("launcher.rec"); }
    static QStringList argv(std::initializer_list<const char*> options) {
        QStringList list{QStringLiteral("/opt/kivo/kivolobby")};
        for (const char* o : options)
            list << QString::fromLatin1(o);
        return list;
    }
};

TEST_F(StartOptionsTest, EachOptionInAnyCaseIsAccepted) {
    installLauncher(sandbox.root());
    for (const char* option : {"--start-by-launcher", "--switch-user", "--shell-execute", "--SWITCH-USER",
                               "--Start-By-Launcher", "--SHELL-execute"})
        EXPECT_TRUE(CheckArgv(argv({"--diriri", "x", option}))) << option;
    EXPECT_FALSE(kivotest::waitForFile(record(), 300));  // nothing started
}

TEST_F(StartOptionsTest, NoOptionStartsTheLauncherFromTheWorkingFolder) {
    installLauncher(sandbox.root());
    EXPECT_FALSE(CheckArgv(argv({"--switch-user=1", "switch-user", "--diriri"})));
    ASSERT_TRUE(kivotest::waitForFile(record()));
    kivotest::FakeRecord r = kivotest::readFakeRecord(record());
    ASSERT_EQ(r.argv.size(), 2u);
    EXPECT_EQ(r.argv[1], "--check-update");
    EXPECT_EQ(r.get("show"), "hidden");
}

TEST_F(StartOptionsTest, NoOptionFindsTheLauncherInTheParentFolder) {
    installLauncher(sandbox.root());
    kivotest::writeFile(sandbox.path("lobby/.keep"), "");
    ASSERT_EQ(::chdir(sandbox.path("lobby").c_str()), 0);
    EXPECT_FALSE(CheckArgv(argv({})));
    EXPECT_TRUE(kivotest::waitForFile(record()));
}

TEST_F(StartOptionsTest, NoOptionAndNoLauncherStillRefuses) { EXPECT_FALSE(CheckArgv(argv({}))); }

struct DiririCase {
    const char* name;
    std::vector<std::string> args;
    bool found;
    std::string value;
};

void PrintTo(const DiririCase& c, std::ostream* os) { *os << c.name; }

class DiririTest : public ::testing::TestWithParam<DiririCase> {};

TEST_P(DiririTest, ValueAfterTheOption) {
    std::vector<std::string> args = GetParam().args;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::string value = "before";
    EXPECT_EQ(FindDiririValue(static_cast<int>(argv.size()), argv.data(), value), GetParam().found);
    EXPECT_EQ(value, GetParam().found ? GetParam().value : std::string("before"));
}

INSTANTIATE_TEST_SUITE_P(
    Args, DiririTest,
    ::testing::Values(DiririCase{"Absent", {"kivolobby", "--switch-user"}, false, ""},
                      DiririCase{"Given", {"kivolobby", "--diriri", "t0k=n&x", "--switch-user"}, true, "t0k=n&x"},
                      DiririCase{"LastArgument", {"kivolobby", "--switch-user", "--diriri"}, true, ""},
                      DiririCase{"LaterWins", {"kivolobby", "--diriri", "a", "--diriri", "b"}, true, "b"},
                      DiririCase{
                          "BytesUnchanged", {"kivolobby", "--diriri", "\xb5\xc7\xc2\xbc"}, true, "\xb5\xc7\xc2\xbc"},
                      DiririCase{"CaseMatters", {"kivolobby", "--DIRIRI", "a"}, false, ""}),
    [](const ::testing::TestParamInfo<DiririCase>& row) { return row.param.name; });

// ---- skin

TEST(SkinTest, KnownSkinsAndTheClassicFallback) {
    EXPECT_EQ(SkinStyleSheetPath(L"classic"), "ui/classic.qss");
    EXPECT_EQ(SkinStyleSheetPath(L"blue"), "ui/blue.qss");
    EXPECT_EQ(SkinStyleSheetPath(L"gray"), "ui/gray.qss");
    for (const wchar_t* other : {L"red", L"", L"Blue", L"gray "})
        EXPECT_EQ(SkinStyleSheetPath(other), "ui/classic.qss");
}

using StyleSheetTest = kivotest::SandboxTest;

// Each shipped skin gives every value the shared rules name, and nothing
// of the rules is left out of its sheet.
TEST(SkinTest, ShippedSkinsGiveEveryValueOfTheSharedRules) {
    const QString ui = QStringLiteral(KIVO_BUILT_DIST_DIR "/ui/");
    QFile rules(ui + QStringLiteral("skin.qss"));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    const QString shared = QString::fromUtf8(rules.readAll());
    for (const Skin& skin : kSkins) {
        const QString file = QString::fromUtf8(skin.file);
        SCOPED_TRACE(file.toStdString());
        const QString sheet = SkinStyleSheet(ui + file.mid(3));
        EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << sheet.toStdString();
        EXPECT_EQ(sheet.count(QLatin1Char('{')), shared.count(QLatin1Char('{')));
    }
}

// A skin's values take the place of their names in the shared rules; a
// longer name is not cut at a shorter one, and a name the skin lacks stays.
TEST_F(StyleSheetTest, SkinValuesFillTheSharedRules) {
    TestApp<QApplication> app;
    kivotest::writeFile(sandbox.path("ui/skin.qss"), "A { color: @text; } B { color: @text-bright; } C { x: @none; }");
    kivotest::writeFile(sandbox.path("ui/red.qss"), "/* red */\n@text: #111;\n  @text-bright : rgba(1, 2, 3, 4) ;\n");
    EXPECT_EQ(SkinStyleSheet(QStringLiteral("ui/red.qss")),
              "/* red */\nA { color: #111; } B { color: rgba(1, 2, 3, 4); } C { x: @none; }");
}

TEST_F(StyleSheetTest, FileTextBecomesTheApplicationStyleSheet) {
    TestApp<QApplication> app;
    kivotest::writeFile(sandbox.path("ui/blue.qss"), "#lbTitle { color: #ffc74e; } /* 提示 */");
    ApplyStyleSheetFile(QStringLiteral("ui/blue.qss"));
    EXPECT_EQ(app.app.styleSheet(), QStringLiteral("#lbTitle { color: #ffc74e; } /* 提示 */"));
    ApplyStyleSheetFile(QStringLiteral("ui/missing.qss"));
    EXPECT_TRUE(app.app.styleSheet().isEmpty());
}

// ---- what waits for the first window

using FirstWindowTest = kivotest::SandboxTest;

// Waits, letting the event loop turn, until pred holds.
bool turnUntil(const std::function<bool()>& pred) {
    return kivotest::waitUntil([&] {
        QApplication::processEvents();
        return pred();
    });
}

// Held jobs wait for the first window's paint, then run in the order given,
// one per turn of the event loop: what a job posts runs before the next
// job. A job given while they run waits its turn; one whose context went is
// dropped; once they have run, a job runs at once.
TEST_F(FirstWindowTest, HeldJobsRunAfterTheFirstPaintOnePerTurnInOrder) {
    TestApp<QApplication> app;
    std::vector<std::string> ran;
    QObject stays;
    auto* goes = new QObject;
    HoldUntilFirstWindow();
    RunAfterFirstWindow(&stays, [&] {
        ran.push_back("first");
        QTimer::singleShot(0, [&] { ran.push_back("posted by the first"); });
        RunAfterFirstWindow(&stays, [&] { ran.push_back("given by the first"); });
    });
    RunAfterFirstWindow(goes, [&] { ran.push_back("of a context that went"); });
    RunAfterFirstWindow(&stays, [&] { ran.push_back("second"); });
    delete goes;

    QWidget window;
    window.resize(200, 100);
    ReleaseAfterFirstPaint(&window);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "ran before the window was drawn";

    window.show();
    ASSERT_TRUE(turnUntil([&] { return ran.size() >= 4; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "posted by the first", "second", "given by the first"}));
    RunAfterFirstWindow(&stays, [&] { ran.push_back("later"); });
    EXPECT_EQ(ran.back(), "later");
}

// A first window that is never drawn holds nothing up for good, and with no
// window at all the jobs run at the next turn of the event loop.
TEST_F(FirstWindowTest, WithoutAPaintTheJobsStillRun) {
    TestApp<QApplication> app;
    for (const bool hiddenWindow : {true, false}) {
        SCOPED_TRACE(hiddenWindow ? "a window never shown" : "no window");
        bool ran = false;
        QWidget window;
        HoldUntilFirstWindow();
        RunAfterFirstWindow(&window, [&] { ran = true; });
        EXPECT_FALSE(ran);
        ReleaseAfterFirstPaint(hiddenWindow ? &window : nullptr);
        EXPECT_TRUE(turnUntil([&] { return ran; }));
    }
}

// Outside the lobby's start (nothing held) a job runs at once.
TEST_F(FirstWindowTest, NothingHeldRunsAtOnce) {
    TestApp<QApplication> app;
    QObject context;
    bool ran = false;
    RunAfterFirstWindow(&context, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
