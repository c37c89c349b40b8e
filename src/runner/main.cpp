#include "appDelegate.h"
#include "core/settings.h"
#include "runner.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("orvo_store"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarn应用广场"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVO_VERSION));
    orvo::runner::AppDelegate delegate(app);

    orvo::Settings::current().applyEnvironment();
    const orvo::runner::Options options = orvo::runner::parseCommandLine(app);
    // 0 when the window is closed; a failed --screenshot ends with 1.
    return orvo::runner::run(app, options);
}
