// Renders the detail screen and the search page of the mock catalogue offscreen and saves them
// as PNG files, and optionally a wide window with a build open beside the list:
// orvo_screens <detail.png> <search.png> [wide.png]
#include "api/get.h"
#include "pages/searchDelegate.h"
#include "pages/searchPage.h"
#include "platform/desktopDeviceService.h"
#include "platform/services.h"
#include "routes/index.h"
#include "util/args.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>

namespace {

void runFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        qWarning("usage: orvo_screens <detail.png> <search.png> [wide.png]");
        return 2;
    }
    // Phone tools found on PATH show the detail screen's "安装到手机".
    orvo::Services::setDeviceService(std::make_shared<orvo::DesktopDeviceService>(
        orvo::DesktopDeviceService::optionsFromSettings(orvo::Settings{})));
    QQuickView view;
    orvo::main(view);
    view.resize(420, 820);
    view.show();
    runFor(800);

    const orvo::AppListPtr page = orvo::mockPage(QStringLiteral("tarn"), QStringLiteral("RC"));
    orvo::Router::instance()->pushNamed(QStringLiteral("/app-detail"),
                                        orvo::AppRecord(page->list[3]));
    runFor(600);
    if (!view.grabWindow().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    orvo::Router::instance()->pop();
    runFor(600);

    orvo::SearchPage(QStringLiteral("tarn"), QString());
    runFor(600);
    auto *stack = view.rootObject()->property("stack").value<QQuickItem *>();
    auto *searchPage = stack->property("currentItem").value<QQuickItem *>();
    auto *delegate = searchPage->property("delegate").value<orvo::SearchDelegate *>();
    delegate->setQuery(QStringLiteral("11.2"));
    runFor(900);
    if (!view.grabWindow().save(QString::fromLocal8Bit(argv[2])))
        return 1;
    if (argc == 3)
        return 0;

    orvo::Router::instance()->pop();
    runFor(600);
    view.resize(1400, 860);
    runFor(300);
    orvo::Router::instance()->pushNamed(QStringLiteral("/app-detail"),
                                        orvo::AppRecord(page->list[3]));
    runFor(600);
    return view.grabWindow().save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
}
