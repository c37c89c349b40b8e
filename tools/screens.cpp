// Renders the detail screen and the search page of the mock catalogue offscreen and saves them
// as PNG files, and optionally a wide window with a build open beside the list:
// orvo_screens <detail.png> <search.png> [wide.png]
#include "api/get.h"
#include "context/appContext.h"
#include "core/scheduler.h"
#include "downloads/httpDownloadManager.h"
#include "pages/searchDelegate.h"
#include "pages/searchPage.h"
#include "platform/clipboardShare.h"
#include "platform/desktopDeviceService.h"
#include "platform/desktopOpener.h"
#include "platform/desktopPlatform.h"
#include "platform/installNotifier.h"
#include "platform/services.h"
#include "routes/index.h"
#include "util/args.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>

namespace {

// Keeps the event loop turning for about ms milliseconds, so timers, animations and queued work
// progress while main stays a straight script. A slow handler can make it overrun, since the
// deadline is only checked between passes.
void runFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin during construction;
    // it also replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // argc includes the program name, so 3 means two output paths and 4 adds the wide one. Qt has
    // already removed the options it recognises from argv.
    if (argc != 3 && argc != 4) {
        qWarning("usage: orvo_screens <detail.png> <search.png> [wide.png]");
        return 2;
    }
    // The desktop's services as the program makes them, without notifications; phone tools
    // found on PATH show the detail screen's "安装到手机".
    orvo::DesktopServices services;
    services.scheduler = std::make_shared<orvo::QtScheduler>();
    auto opener = std::make_shared<orvo::SystemOpener>(services.scheduler);
    services.osQuery = std::make_shared<orvo::NativeOsQuery>();
    services.paths = std::make_shared<orvo::DesktopPathProvider>();
    services.launcher = std::make_shared<orvo::DesktopUrlLauncher>(opener);
    orvo::HttpDownloadManager::Options downloads;
    downloads.opener = opener;
    downloads.scheduler = services.scheduler;
    services.downloads = std::make_shared<orvo::HttpDownloadManager>(std::move(downloads));
    services.devices = std::make_shared<orvo::DesktopDeviceService>(
        orvo::DesktopDeviceService::optionsFromSettings(orvo::Settings{}), services.scheduler);
    services.installNotifier = std::make_shared<orvo::NoInstallNotifier>();
    // Built before the context because it copies pointers out of services, which the move below
    // empties.
    auto catalogue =
        std::make_shared<orvo::MockCatalogueSource>(services.scheduler, services.osQuery);
    orvo::AppContext context(
        std::move(services), std::move(catalogue),
        [](orvo::ShareNotice &notice) { return std::make_shared<orvo::ClipboardShare>(notice); });
    // Declared after context, so it is destroyed first, while the context still exists.
    QQuickView view;
    orvo::main(view);
    view.resize(420, 820);
    view.show();
    runFor(800);

    const orvo::AppListPtr page = orvo::mockPage(QStringLiteral("tarn"), QStringLiteral("RC"));
    // Index 3 is the fourth record, so the mock page must hold at least four.
    context.router().pushNamed(QStringLiteral("/app-detail"), orvo::AppRecord(page->list[3]));
    runFor(600);
    // The file suffix selects the image format, as save is given none. A failed save ends the run
    // with 1, leaving later images unwritten.
    if (!view.grabWindow().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    context.router().pop();
    runFor(600);

    orvo::SearchPage(QStringLiteral("tarn"), QString());
    runFor(600);
    // Reaches the delegate through the properties stack, currentItem and delegate, so renaming one
    // breaks this lookup. The wait above lets the search page become currentItem first.
    auto *stack = view.rootObject()->property("stack").value<QQuickItem *>();
    auto *searchPage = stack->property("currentItem").value<QQuickItem *>();
    auto *delegate = searchPage->property("delegate").value<orvo::SearchDelegate *>();
    delegate->setQuery(QStringLiteral("11.2"));
    runFor(900);
    if (!view.grabWindow().save(QString::fromLocal8Bit(argv[2])))
        return 1;
    if (argc == 3)
        return 0;

    // Leaves the search page before widening, so the detail is pushed from the page beneath it, at
    // the new size.
    context.router().pop();
    runFor(600);
    view.resize(1400, 860);
    runFor(300);
    context.router().pushNamed(QStringLiteral("/app-detail"), orvo::AppRecord(page->list[3]));
    runFor(600);
    return view.grabWindow().save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
}
