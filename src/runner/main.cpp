#include "appDelegate.h"
#include "core/console.h"
#include "core/settings.h"
#include "routes/index.h"
#include "routes/language.h"
#include "runner.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("orvo_store"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVO_VERSION));
    // Before the GUI application: these two need no display.
    orvo::runner::answerHelpAndVersion(argc, argv);

    QGuiApplication app(argc, argv);
    // Before the first text: the title below, the notices' name and every view take it.
    orvo::language::useSystemLanguage();
    QGuiApplication::setApplicationDisplayName(orvo::MyAppSettings::applicationTitle());
    QGuiApplication::setDesktopFileName(orvo::runner::desktopId());
    orvo::runner::AppDelegate delegate(app);

    orvo::Settings settings;
    settings.applyEnvironment();
    const orvo::runner::Options options = orvo::runner::parseCommandLine(app, settings);
    if (!options.badValue.isEmpty()) {
        orvo::console::error(options.badValue);
        return 2;
    }
    // 0 when the window is closed; a failed --screenshot ends with 1.
    return orvo::runner::run(app, settings, options);
}
