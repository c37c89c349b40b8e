#include "runner.h"

#include "api/catalogueClient.h"
#include "core/console.h"
#include "core/milestones.h"
#include "core/settings.h"
#include "platform/desktopServices.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlError>

namespace orvo::runner {

Options parseCommandLine(QGuiApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Orvo Store (Tarn应用广场): browse, download and share test builds."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption fileHost(
        QStringLiteral("file-server-host"),
        QStringLiteral("Host[:port] of the Android packages in the mock catalogue."),
        QStringLiteral("host"));
    const QCommandLineOption buildHost(
        QStringLiteral("build-server-host"),
        QStringLiteral("Host[:port] of the iOS packages in the mock catalogue."),
        QStringLiteral("host"));
    const QCommandLineOption catalogue(
        QStringLiteral("catalogue-server"),
        QStringLiteral("Base URL of a catalogue server (default: the built-in mock catalogue)."),
        QStringLiteral("url"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Start, wait until the first list shows its cards, save the window to "
                       "<file> as PNG and exit."),
        QStringLiteral("file"));
    // The phone tools of "安装到手机"; without these they are looked up on PATH.
    const QCommandLineOption adb(QStringLiteral("adb"),
                                 QStringLiteral("Path of adb (Android phones; env ORVO_ADB)."),
                                 QStringLiteral("path"));
    const QCommandLineOption ideviceId(
        QStringLiteral("idevice-id"),
        QStringLiteral("Path of idevice_id (lists iPhones; env ORVO_IDEVICE_ID)."),
        QStringLiteral("path"));
    const QCommandLineOption ideviceInstaller(
        QStringLiteral("ideviceinstaller"),
        QStringLiteral(
            "Path of ideviceinstaller (installs on iPhones; env ORVO_IDEVICEINSTALLER)."),
        QStringLiteral("path"));
    parser.addOptions(
        {fileHost, buildHost, catalogue, screenshot, adb, ideviceId, ideviceInstaller});
    parser.process(app);

    // The command line wins over the environment.
    Settings &settings = Settings::current();
    if (parser.isSet(fileHost))
        settings.fileServerHost = parser.value(fileHost);
    if (parser.isSet(buildHost))
        settings.buildServerHost = parser.value(buildHost);
    if (parser.isSet(catalogue))
        settings.catalogueServer = parser.value(catalogue);
    if (parser.isSet(adb))
        settings.adbPath = parser.value(adb);
    if (parser.isSet(ideviceId))
        settings.ideviceIdPath = parser.value(ideviceId);
    if (parser.isSet(ideviceInstaller))
        settings.ideviceInstallerPath = parser.value(ideviceInstaller);

    Options options;
    options.screenshot = parser.value(screenshot);
    return options;
}

std::unique_ptr<MainWindow> startApp()
{
    // Services first: the home screen registers its download callback while it is created.
    registerDesktopServices();
    // An unusable --catalogue-server is reported on standard error by the call itself; loads
    // then fail visibly instead of quietly showing the mock's builds.
    installCatalogueFromSettings();

    QString problem;
    const WindowDescription description =
        WindowDescription::load(WindowDescription::builtInPath(), &problem);
    if (!problem.isEmpty())
        console::error(problem);
    auto window = std::make_unique<MainWindow>(description);
    window->installApp();
    window->show();
    return window;
}

int run(QGuiApplication &app, const Options &options)
{
    std::unique_ptr<MainWindow> window = startApp();
    if (window->status() == QQuickView::Error) {
        // Nothing would ever be shown: waiting for cards (or a window close) would hang.
        for (const QQmlError &e : window->errors())
            console::error(e.toString());
        return 1;
    }

    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        MainWindow *w = window.get();
        QObject::connect(
            &StartupMilestones::instance(), &StartupMilestones::firstListShown, w,
            [w, file, &app](int) {
                const QImage image = w->grabWindow();
                if (image.isNull() || !image.save(file, "PNG")) {
                    console::error(QStringLiteral("could not write the screenshot to ") + file);
                    app.exit(1);
                    return;
                }
                app.exit(0);
            },
            Qt::SingleShotConnection);
    }
    return app.exec();
}

} // namespace orvo::runner
