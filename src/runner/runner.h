#pragma once

#include "context/appContext.h"
#include "core/settings.h"
#include "mainWindow.h"

#include <QSize>
#include <QString>
#include <memory>

class QCoreApplication;
class QGuiApplication;

namespace orvo {
class Following;
}

namespace orvo::runner {

struct Options
{
    // Write the window to this PNG once the first list shows its cards, then exit.
    QString screenshot;
    // A value the program cannot run with, as one line that names the option or environment
    // variable it came from; the program then ends with status 2 before opening a window.
    QString badValue;
    // The window's size in logical units instead of the described or remembered one (--size).
    QSize size;
    // Restore the window's place from the last run and remember it for the next.
    bool rememberPlace = false;
    // Run beside a program already running instead of raising its window (--new-instance).
    bool newInstance = false;
};

// The program's identity as a desktop knows it: the desktop file, metainfo and icon name.
QString desktopId();

// Answers --help and --version, if asked, and ends the process; otherwise returns having
// made no application object. Runs before any GUI object exists, so both work without a
// display. Other options are left to parseCommandLine.
void answerHelpAndVersion(int &argc, char **argv);

// Reads the command line into `settings` (over what the environment set there) and the
// options, and checks the values (Options::badValue). --help and --version print and end the
// process, as does an unknown option (with status 1).
Options parseCommandLine(QCoreApplication &app, Settings &settings);

// The program's composition root: every service, the catalogue source and the app's context of
// a run are made here, in the order they need each other, and nowhere else. Tests mirror it
// with orvo::test::TestServices (tests/support/fakes.h).
class AppRoot
{
public:
    // Makes the desktop services, the catalogue source the settings ask for and the context.
    explicit AppRoot(const Settings &settings);
    // Closes the window first, then the followed channels, then the context and its services.
    ~AppRoot();
    AppRoot(const AppRoot &) = delete;
    AppRoot &operator=(const AppRoot &) = delete;

    // Opens the main window from its description with the app installed.
    MainWindow &openWindow(const Options &options = {});
    MainWindow *window() const { return m_window.get(); }
    AppContext &context() const { return *m_context; }

private:
    std::unique_ptr<AppContext> m_context;  // first made, last gone: everything below uses it
    std::unique_ptr<Following> m_following; // the followed channels and their polls
    std::unique_ptr<MainWindow> m_window;
};

// A root with its window open. Used by the program and its start-up benchmark.
std::unique_ptr<AppRoot> startApp(const Settings &settings = {}, const Options &options = {});

// The whole run after parsing: returns the process's exit status.
int run(QGuiApplication &app, const Settings &settings, const Options &options);

} // namespace orvo::runner
