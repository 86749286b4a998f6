#pragma once
// Options for the tests that run the lobby as a program; compiled into
// test builds only (KIVO_TEST_HOOKS). Without them every hook does nothing.
//   --kivo-test-crash            the lobby crashes (SIGSEGV) once its main
//                                window is shown and its relay runs
//   --kivo-test-switch-user      the user switch is clicked once the main
//                                window is shown
//   --kivo-test-restart          the first game page is told of an update
//                                problem that restarts the lobby, once the
//                                main window is shown
//   KIVO_TEST_BOX_ANSWER=yes|no  every message box is answered at once
//                                (Confirm / Yes, or Cancel / No and close);
//                                its text is written to the application log
//                                and to the file KIVO_TEST_EVENTS names
//   KIVO_TEST_EVENTS=<file>      also receives "Shown <ms>", the monotonic
//                                clock at the first turn of the event loop
//                                after the main window was shown,
//                                "LoginShown <ms>" the same for the login
//                                dialog, and "Step <ms> <pid>/<tid>
//                                <thread CPU ms> <process CPU ms> <name>"
//                                as each start-up step ends (for the
//                                start-up benchmark)
//   KIVO_TEST_STALLS=<seconds>   for that long from the first window on,
//                                "Stall <ms> <held ms> <thread CPU ms>" into
//                                KIVO_TEST_EVENTS whenever the GUI thread was
//                                held more than 10 ms between turns of its
//                                event loop
//   KIVO_TEST_LOGIN=<name>:<password> | cancel
//                                the login dialog is filled in and its
//                                login button clicked (or it is cancelled)
//   KIVO_TEST_SCREENSHOTS=<dir>  pictures of the login dialog before the
//                                login hook acts, and pictures of the lobby's visible windows,
//                                taken a few times after the main window
//                                is shown
//   KIVO_TEST_PLAY=<server name> once the main game's page can run it
//                                (installed, updated), the server dialog
//                                is opened, the named server chosen and
//                                Run clicked; pictures "play-*" of the
//                                steps when KIVO_TEST_SCREENSHOTS is set
//   KIVO_TEST_DOWNLOAD=<game id> once that game's page offers its download,
//                                its download button is clicked
#include <QStringList>

class QWidget;

namespace testhooks {

#ifdef KIVO_TEST_HOOKS
// First thing in main: the start-up's steps go to KIVO_TEST_EVENTS.
void RecordStartupSteps();
void Install();
void AfterMainWindowShown(const QStringList& args, QWidget* window);
#else
inline void RecordStartupSteps() {}
inline void Install() {}
inline void AfterMainWindowShown(const QStringList&, QWidget*) {}
#endif

}  // namespace testhooks
