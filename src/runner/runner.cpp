#include "runner.h"

#include "api/catalogueClient.h"
#include "core/console.h"
#include "core/keyboard.h"
#include "core/milestones.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "downloads/httpDownloadManager.h"
#include "follow/following.h"
#include "platform/clipboardShare.h"
#include "platform/colorScheme.h"
#include "platform/desktopDeviceService.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "platform/downloadNotifier.h"
#include "platform/installNotifier.h"
#include "platform/services.h"
#include "routes/index.h"
#include "singleInstance.h"
#include "windowPlace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QQmlError>
#include <QStandardPaths>
#include <QThreadPool>
#include <cstdlib>
#include <utility>

namespace orvo::runner {

namespace {

// Every option of the program, in one parser.
struct CommandLine
{
    QCommandLineParser parser;
    const QCommandLineOption help{parser.addHelpOption()};
    const QCommandLineOption version{parser.addVersionOption()};
    const QCommandLineOption fileHost{
        QStringLiteral("file-server-host"),
        QStringLiteral("Host[:port] of the Android packages in the mock catalogue."),
        QStringLiteral("host")};
    const QCommandLineOption buildHost{
        QStringLiteral("build-server-host"),
        QStringLiteral("Host[:port] of the iOS packages in the mock catalogue."),
        QStringLiteral("host")};
    const QCommandLineOption catalogue{
        QStringLiteral("catalogue-server"),
        QStringLiteral("Base URL of a catalogue server (default: the built-in mock catalogue)."),
        QStringLiteral("url")};
    const QCommandLineOption screenshot{
        QStringLiteral("screenshot"),
        QStringLiteral("Start, wait until the first list shows its cards, save the window to "
                       "<file> as PNG and exit."),
        QStringLiteral("file")};
    const QCommandLineOption size{
        QStringLiteral("size"),
        QStringLiteral("Open the window at this size in logical pixels, such as 1200x800."),
        QStringLiteral("WxH")};
    const QCommandLineOption newInstance{
        QStringLiteral("new-instance"),
        QStringLiteral("Start another window even when the program already runs (otherwise "
                       "the running one is raised).")};
    // The phone tools of "安装到手机"; without these they are looked up on PATH.
    const QCommandLineOption adb{QStringLiteral("adb"),
                                 QStringLiteral("Path of adb (Android phones; env ORVO_ADB)."),
                                 QStringLiteral("path")};
    const QCommandLineOption ideviceId{
        QStringLiteral("idevice-id"),
        QStringLiteral("Path of idevice_id (lists iPhones; env ORVO_IDEVICE_ID)."),
        QStringLiteral("path")};
    const QCommandLineOption ideviceInstaller{
        QStringLiteral("ideviceinstaller"),
        QStringLiteral(
            "Path of ideviceinstaller (installs on iPhones; env ORVO_IDEVICEINSTALLER)."),
        QStringLiteral("path")};

    const QCommandLineOption theme{
        QStringLiteral("theme"),
        QStringLiteral("Colours: light, dark or system (the desktop's; the default; env "
                       "ORVO_THEME)."),
        QStringLiteral("light|dark|system")};

    CommandLine()
    {
        parser.setApplicationDescription(
            QStringLiteral("Orvo Store (") + MyAppSettings::applicationTitle() +
            QStringLiteral("): browse, download and share test builds.\n\n") +
            Keyboard::helpText());
        parser.addOptions({fileHost, buildHost, catalogue, screenshot, size, newInstance, adb,
                           ideviceId, ideviceInstaller, theme});
    }
};

} // namespace

QString desktopId()
{
    return QStringLiteral("org.orvo.Store");
}

void answerHelpAndVersion(int &argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine cl;
    // Only these two here: the GUI application consumes its own options (-platform ...)
    // before the full parse, which reports anything unknown.
    (void)cl.parser.parse(arguments);
    const bool help =
        cl.parser.isSet(cl.help) || cl.parser.optionNames().contains(QStringLiteral("help-all"));
    if (!help && !cl.parser.isSet(cl.version))
        return;
    // Printing needs an application object; only a core one, and only here: an application
    // object made and dropped before the GUI one would leave the accessibility bridge
    // without the program's windows.
    QCoreApplication probe(argc, argv);
    if (help)
        cl.parser.showHelp(0);
    cl.parser.showVersion();
}

Options parseCommandLine(QCoreApplication &app, Settings &settings)
{
    CommandLine cl;
    cl.parser.process(app);

    // The command line wins over the environment.
    struct Setting
    {
        const QCommandLineOption &option;
        QString Settings::*field;
        const char *environment;
    };
    const Setting overrides[] = {
        {cl.fileHost, &Settings::fileServerHost, "ORVO_FILE_SERVER_HOST"},
        {cl.buildHost, &Settings::buildServerHost, "ORVO_BUILD_SERVER_HOST"},
        {cl.catalogue, &Settings::catalogueServer, "ORVO_CATALOGUE_SERVER"},
        {cl.adb, &Settings::adbPath, "ORVO_ADB"},
        {cl.ideviceId, &Settings::ideviceIdPath, "ORVO_IDEVICE_ID"},
        {cl.ideviceInstaller, &Settings::ideviceInstallerPath, "ORVO_IDEVICEINSTALLER"},
        {cl.theme, &Settings::theme, "ORVO_THEME"},
    };
    for (const Setting &s : overrides) {
        if (cl.parser.isSet(s.option))
            settings.*(s.field) = cl.parser.value(s.option);
    }

    Options options;
    options.screenshot = cl.parser.value(cl.screenshot);

    // Where a value came from, as the user would name it: the option when given, else the
    // environment variable (applyEnvironment takes only those that are set and not empty).
    const auto origin = [&cl](const Setting &s) {
        return cl.parser.isSet(s.option) ? QStringLiteral("--") + s.option.names().constFirst()
                                         : QString::fromLatin1(s.environment);
    };
    const auto given = [&cl](const Setting &s) {
        return cl.parser.isSet(s.option) || !qEnvironmentVariableIsEmpty(s.environment);
    };
    if (cl.parser.isSet(cl.screenshot) && options.screenshot.isEmpty()) {
        options.badValue = QStringLiteral("--screenshot: no file name given");
        return options;
    }
    for (const Setting *hostSetting : {&overrides[0], &overrides[1]}) {
        const Setting &s = *hostSetting;
        const QString problem = Settings::hostProblem(settings.*(s.field));
        if (given(s) && !problem.isEmpty()) {
            options.badValue = origin(s) + QStringLiteral(": ") + problem;
            return options;
        }
    }
    // Blank: the built-in mock catalogue (an empty option overrides the environment's server).
    const Setting &catalogue = overrides[2];
    if (given(catalogue) && !settings.catalogueServer.trimmed().isEmpty()) {
        QString problem;
        (void)CatalogueClient::parseAddress(settings.catalogueServer, &problem);
        if (!problem.isEmpty()) {
            options.badValue = origin(catalogue) + QStringLiteral(": ") + problem;
            return options;
        }
    }
    const Setting &themeSetting = overrides[6];
    if (!ColorScheme::parseMode(settings.theme)) {
        options.badValue = origin(themeSetting) + QStringLiteral(": takes light, dark or system");
        return options;
    }
    options.newInstance = cl.parser.isSet(cl.newInstance);
    if (cl.parser.isSet(cl.size)) {
        options.size = parseSize(cl.parser.value(cl.size));
        if (!options.size.isValid()) {
            options.badValue = QStringLiteral("--size: takes WIDTHxHEIGHT in logical pixels, "
                                              "such as 1200x800");
            return options;
        }
    }
    // A screenshot or a given size is a run of its own: it neither uses nor changes the place.
    options.rememberPlace = options.screenshot.isEmpty() && !options.size.isValid();
    return options;
}

AppRoot::AppRoot(const Settings &settings)
{
    // Reading the system's fonts takes a while (fontconfig parses its configuration first). It
    // starts on a pool thread now; the QML compilation and the first frame's fonts, which both
    // need it, then find it done or under way instead of starting it on their own thread.
    QThreadPool::globalInstance()->start([] { (void)QFontDatabase::families(); });

    // Everything before any view, each after what it needs: the home screen registers its
    // download callback while it is created.
    const QString appName = MyAppSettings::applicationTitle();
    DesktopServices services;
    services.scheduler = std::make_shared<QtScheduler>();
    auto opener = std::make_shared<SystemOpener>(services.scheduler);
    services.osQuery = std::make_shared<NativeOsQuery>();
    services.paths = std::make_shared<DesktopPathProvider>();
    services.launcher = std::make_shared<DesktopUrlLauncher>(opener);
    // One network layer for the downloads and the catalogue: one set of connections and TLS
    // sessions, one proxy configuration.
    const std::shared_ptr<net::Network> network = net::makeNetwork();
    HttpDownloadManager::Options downloads;
    downloads.opener = opener;
    downloads.network = network;
    downloads.notifier = std::make_shared<DBusNotifier>(appName);
    downloads.scheduler = services.scheduler;
    services.downloads = std::make_shared<HttpDownloadManager>(std::move(downloads));
    // Tools are looked up once; with none installed the service never runs anything.
    services.devices = std::make_shared<DesktopDeviceService>(
        DesktopDeviceService::optionsFromSettings(settings), services.scheduler);
    services.installNotifier = std::make_shared<DBusInstallNotifier>(appName);

    // An unusable --catalogue-server is reported on standard error by the call itself; loads
    // then fail visibly instead of quietly showing the mock's builds.
    auto catalogue =
        catalogueFromSettings(settings, services.scheduler, services.osQuery, nullptr, network);

    // The desktop has no share sheet: the link goes to the clipboard and the notice says so.
    m_context = std::make_unique<AppContext>(
        std::move(services), std::move(catalogue),
        [](ShareNotice &notice) { return std::make_shared<ClipboardShare>(notice); });

    // Followed channels are polled while the program runs; lists read it before they load.
    Following::Options follow;
    follow.file = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/settings.ini");
    follow.intervalMs = settings.followIntervalSeconds * 1000;
    m_following = std::make_unique<Following>(follow, std::make_shared<DBusBuildNotifier>(appName),
                                              *m_context);
    m_following->start();

    // Checked when the command line was read; the portal's answer comes in its own time.
    m_context->colorScheme().setMode(
        ColorScheme::parseMode(settings.theme).value_or(ColorScheme::Mode::System));
}

AppRoot::~AppRoot()
{
    m_window.reset();
    m_following.reset(); // its timers and notices before the services they use
    // Network and D-Bus objects must not outlive the application object.
    m_context.reset();
}

MainWindow &AppRoot::openWindow(const Options &options)
{
    QString problem;
    WindowDescription description =
        WindowDescription::load(WindowDescription::builtInPath(), &problem);
    if (!problem.isEmpty())
        console::error(problem);
    if (options.size.isValid()) {
        description.frame.setSize(options.size);
        description.minimumSize = description.minimumSize.boundedTo(options.size);
        description.fitToScreen = false; // asked for: a screenshot may be larger than the screen
    }
    if (options.rememberPlace)
        description.placeFile = WindowPlace::defaultFile();
    m_window = std::make_unique<MainWindow>(description, m_context->milestones());
    m_window->installApp();
    m_window->show();
    // The keyboard goes to the program's window from the start (a window manager may still
    // decide otherwise), also on a bare X server where nothing else would give it focus.
    m_window->requestActivate();
    // A new build opened from its desktop notice is shown in front.
    MainWindow *window = m_window.get();
    QObject::connect(m_following.get(), &Following::buildOpened, window, [window] {
        if (window->visibility() == QWindow::Minimized)
            window->showNormal();
        window->raise();
        window->requestActivate();
    });
    return *m_window;
}

std::unique_ptr<AppRoot> startApp(const Settings &settings, const Options &options)
{
    auto root = std::make_unique<AppRoot>(settings);
    root->openWindow(options);
    return root;
}

int run(QGuiApplication &app, const Settings &settings, const Options &options)
{
    // A second start raises the first one's window; a screenshot is a run of its own.
    SingleInstance instance;
    if (!options.newInstance && options.screenshot.isEmpty() && !instance.claim())
        return 0;
    std::unique_ptr<AppRoot> root = startApp(settings, options);
    MainWindow *window = root->window();
    instance.setWindow(window);
    if (window->status() == QQuickView::Error) {
        // Nothing would ever be shown: waiting for cards (or a window close) would hang.
        for (const QQmlError &e : window->errors())
            console::error(e.toString());
        return 1;
    }

    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        MainWindow *w = window;
        QObject::connect(
            &root->context().milestones(), &StartupMilestones::firstListShown, w,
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
