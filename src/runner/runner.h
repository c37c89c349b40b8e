#pragma once

#include "mainWindow.h"

#include <QString>
#include <memory>

class QGuiApplication;

namespace orvo::runner {

struct Options
{
    // Write the window to this PNG once the first list shows its cards, then exit.
    QString screenshot;
};

// Reads the command line into the settings and the options. --help and --version print
// and end the process, as does an unknown option (with status 1).
Options parseCommandLine(QGuiApplication &app);

// Registers every desktop service and the catalogue source, then opens the main window from
// its description with the app installed. Used by the program and its start-up benchmark.
std::unique_ptr<MainWindow> startApp();

// The whole run after parsing: returns the process's exit status.
int run(QGuiApplication &app, const Options &options);

} // namespace orvo::runner
