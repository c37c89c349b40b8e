#pragma once

#include "mainWindow.h"

#include <QString>
#include <memory>

class QCoreApplication;
class QGuiApplication;

namespace orvo::runner {

struct Options
{
    // Write the window to this PNG once the first list shows its cards, then exit.
    QString screenshot;
};

// The program's identity as a desktop knows it: the desktop file, metainfo and icon name.
QString desktopId();

// Answers --help and --version, if asked, and ends the process; otherwise returns having
// made no application object. Runs before any GUI object exists, so both work without a
// display. Other options are left to parseCommandLine.
void answerHelpAndVersion(int &argc, char **argv);

// Reads the command line into the settings and the options. --help and --version print
// and end the process, as does an unknown option (with status 1).
Options parseCommandLine(QCoreApplication &app);

// Registers every desktop service and the catalogue source, then opens the main window from
// its description with the app installed. Used by the program and its start-up benchmark.
std::unique_ptr<MainWindow> startApp();

// The whole run after parsing: returns the process's exit status.
int run(QGuiApplication &app, const Options &options);

} // namespace orvo::runner
