/*
 * Drives the app detail screen of a build store end to end, with Qt Test, against fake services
 * and a clock that moves only when a test advances it. Each test pushes a build record through the
 * router, works the real QML screen by its object names, feeds download reports in through the
 * fake download manager and the event bus, then reads back the texts, the bar and the screen's
 * AppDetailState. Services must exist before the screen host, and the host must go first at the
 * end. A few tests skip the screen and check the transfer line and time formatting directly.
 */
#include "api/get.h"
#include "context/appContext.h"
#include "core/console.h"
#include "downloads/downloadStore.h"
#include "eventBus/home.h"
#include "pages/appDetail.h"
#include "platform/clipboardShare.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/screenhost.h"
#include "util/buildFacts.h"
#include "util/lib.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace orvo;
using namespace orvo::test;

namespace {

// Builds a complete record through the Record builder, so a test names only the key, environment
// and address it cares about. No test here passes a group, so records with an iOS address also say
// "android"; the platform under test comes from setPlatform, not from the record.
AppArgumentsPtr record(const QString &key, const QString &env, const QString &url,
                       const QString &group = QStringLiteral("android"))
{
    // Key and environment go into the version, so "tarn" and "RC" give "11.3 tarn RC" and two
    // records never show the same version by accident.
    const QString version = QStringLiteral("11.3 %1 %2").arg(key, env);
    return Record(key, env)
        .id(7)
        .groupName(group)
        .version(version)
        .buildName(version)
        .createTime(QStringLiteral("2019-07-16T09:52:40.000Z"))
        .updateInfo(QStringLiteral("- first line\n- second line <b>not bold</b>\n- third line"))
        .downloadUrl(url);
}

// Has no "static/apps" part, so the iOS share rewrite leaves it as it is; shareText relies on
// that.
const QString kAndroidUrl = QStringLiteral("http://files.orvo-store.test/event/tarn_pcbanner.apk");
// Holds "static/apps" and ends in ".ipa", the form that the iOS share rewrite changes.
const QString kIosUrl = QStringLiteral(
    "http://builds.orvo-store.test/static/apps/com.tarn.ios.rc/20190802_144312/tarn.ipa");

// A null item reads as "<missing>", so a failed comparison shows that the lookup found nothing
// instead of crashing. An item without a text property reads as an empty string.
QString text(QObject *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

// Qt Test calls init before and cleanup after every data row, not just every function, so each row
// starts with fresh services, an empty request list and task numbers from "task-1". The _data
// functions run outside that pair and must not touch services or host.
class TestAppDetail : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServices> services;
    // Declared after services so that it is also destroyed before them if cleanup does not run.
    std::unique_ptr<ScreenHost> host;

    // Pushes the route with the record and waits until the screen stack is at rest. Depth 2 means
    // the home screen plus one detail screen, so call it only from the home screen: with a detail
    // already open the depth would be 3 and the result null.
    QQuickItem *openDetail(const AppArgumentsPtr &r)
    {
        orvo::test::context().router().pushNamed(QStringLiteral("/app-detail"), AppRecord(r));
        if (!host->waitIdle() || host->depth() != 2)
            return nullptr;
        return host->currentScreen();
    }
    // Null in, null out, so a failed openDetail can be passed straight through and caught by one
    // QVERIFY on the state. The state does not outlive its screen; hold it in a QPointer when a
    // test closes the screen.
    AppDetailState *stateOf(QQuickItem *screen)
    {
        return screen ? screen->property("detailState").value<AppDetailState *>() : nullptr;
    }
    // Looked up anew on each call, so no test keeps a pointer to a bar of a screen that has
    // closed.
    QQuickItem *progressBar() { return host->find<QQuickItem>(QStringLiteral("progressBar")); }
    // Sends one report through the download manager's registered callback, then lets the bus
    // deliver it.
    void report(const QString &task, int progress, int status = 2)
    {
        // The arguments change order here: this helper takes progress before status, the fake
        // takes status first. The status numbers used in these tests are 1 enqueued, 2 running, 3
        // done, 4 failed and 5 canceled.
        services->downloads->report(task, status, progress);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        // With the manual clock, speeds, simulated progress and notice times depend only on the
        // advance calls, not on how fast the machine is.
        services = std::make_unique<TestServices>(/*manualClock=*/true);
        host = std::make_unique<ScreenHost>();
        QVERIFY(host->root());
        // Ties the download manager's reports to this context's bus. Without it report() would
        // reach neither the store nor the screen, and it has to be done again whenever the context
        // is rebuilt.
        registerDownloadCallback(services->desktop(), services->context().bus());
    }
    void cleanup()
    {
        // The screens use the services until they are destroyed, so the host goes first.
        host.reset();
        services.reset();
    }

    // The title joins display name and environment without a space; the heading puts the group
    // between them with spaces. The last row covers a display name with no Chinese part and an
    // environment that is Chinese.
    void titleBarAndHeading_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::newRow("tarn RC") << "tarn"
                                 << "RC"
                                 << "Tarn股票RC"
                                 << "Tarn股票 android RC";
        QTest::newRow("mirel Feature") << "mirel"
                                       << "Feature"
                                       << "Mirel基金Feature"
                                       << "Mirel基金 android Feature";
        QTest::newRow("vantel 最新") << "vantel"
                                     << "最新"
                                     << "Vantel最新"
                                     << "Vantel android 最新";
    }
    void titleBarAndHeading()
    {
        QFETCH(QString, key);
        QFETCH(QString, env);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        auto r = record(key, env, kAndroidUrl);
        QQuickItem *screen = openDetail(r);
        QVERIFY(screen);
        QCOMPARE(text(host->find(QStringLiteral("detailTitle"))), title);
        QCOMPARE(text(host->find(QStringLiteral("detailSubtitle"))), *r->version);
        QCOMPARE(text(host->find(QStringLiteral("detailHeading"))), heading);
        // ASCII colon and a space, unlike the card's full-width "版本：".
        QCOMPARE(text(host->find(QStringLiteral("versionPrefix"))), QStringLiteral("版本: "));
        QCOMPARE(text(host->find(QStringLiteral("versionValue"))), *r->version);
        QCOMPARE(text(host->find(QStringLiteral("timeLine"))),
                 QStringLiteral("时间: 2019-07-16T09:52:40.000Z"));
        QCOMPARE(text(host->find(QStringLiteral("notesHeading"))), QStringLiteral("版本说明"));
        QObject *notes = host->find(QStringLiteral("updateInfo"));
        // The notes hold "<b>not bold</b>", and the whole string is expected back with its tags;
        // the PlainText check below makes sure they are also drawn as characters, not as markup.
        QCOMPARE(text(notes), *r->updateInfo);
        QCOMPARE(notes->property("lineHeight").toDouble(), 1.5);
        QCOMPARE(notes->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(text(host->find(QStringLiteral("qrHint"))),
                 QStringLiteral("识别图中的二维码，下载测试包"));
        QCOMPARE(text(host->find(QStringLiteral("downloadButton"))), QStringLiteral("下载"));
        QCOMPARE(text(host->find(QStringLiteral("shareButton"))), QStringLiteral("分享"));
        // The actions sit in the header block, under the time and above the notes.
        const auto sceneRect = [this](const char *name) {
            // Scene coordinates make items with different parents comparable. A missing item gives
            // an empty rectangle whose edges are all 0.
            auto *item = host->find<QQuickItem>(QString::fromLatin1(name));
            return item ? item->mapRectToScene(item->boundingRect()) : QRectF();
        };
        // Retried because the layout may settle only after the event loop has run; once this
        // holds, the two checks below can read positions directly.
        QTRY_VERIFY(sceneRect("downloadButton").top() >= sceneRect("timeLine").bottom());
        QVERIFY(sceneRect("downloadButton").bottom() <= sceneRect("notesHeading").top());
        QCOMPARE(sceneRect("shareButton").top(), sceneRect("downloadButton").top());
        QObject *icon = host->find(QStringLiteral("detailIcon"));
        QVERIFY(icon);
        QCOMPARE(icon->property("size").toDouble(), 90.0);
        QCOMPARE(icon->property("framed").toBool(), true);
        // The icon gets the whole record, not just an address, so it is compared as a record.
        QVERIFY(icon->property("record").value<AppRecord>().sameAs(AppRecord(r)));
    }

    // Release notes beyond 64 Ki UTF-16 units: the first 64 Ki are laid out, and a note says
    // the rest is cut. One-line texts of megabytes are cut to a short prefix.
    void hugeTextsShowABoundedPrefix_data()
    {
        // The limit is 64 * 1024 = 65536 units. The rows at 65536 and 65537 pin down that the
        // limit itself is still shown whole and that one unit more brings up the note.
        QTest::addColumn<qsizetype>("notesLength");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short notes") << qsizetype(30) << false;
        QTest::newRow("exactly 64 Ki") << qsizetype(64 * 1024) << false;
        QTest::newRow("one unit more") << qsizetype(64 * 1024 + 1) << true;
        QTest::newRow("7 Mi") << qsizetype(7 * 1024 * 1024) << true;
    }
    void hugeTextsShowABoundedPrefix()
    {
        QFETCH(qsizetype, notesLength);
        QFETCH(bool, cut);
        // Copies the record into an object the test may change, since the notes and version are
        // replaced below.
        auto r = std::make_shared<AppArguments>(*record(u"tarn"_qs, u"RC"_qs, kAndroidUrl));
        QString notes;
        notes.reserve(notesLength);
        // Each pass adds 20 units, so the loop usually overshoots and the truncate below sets the
        // exact length: for 65536 it makes 3277 passes, 65540 units, then drops 4.
        while (notes.size() < notesLength)
            notes += QStringLiteral("- (lin.wei) 行情页支持横屏\n");
        notes.truncate(notesLength);
        r->updateInfo = notes;
        // The cut rows also get a version of 7 Mi digits, which tests the one-line texts at the
        // same time; the other rows keep a normal version.
        r->version = cut ? QString(7 * 1024 * 1024, u'9') : QStringLiteral("11.3");
        QQuickItem *screen = openDetail(r);
        QVERIFY(screen);
        const QString shown = text(host->find<QQuickItem>(QStringLiteral("updateInfo")));
        // left() returns the whole string when it is shorter than the limit, so one comparison
        // serves cut and uncut rows.
        QCOMPARE(shown, notes.left(64 * 1024));
        QQuickItem *note = host->find<QQuickItem>(QStringLiteral("notesCutNote"));
        QVERIFY(note);
        // The note item exists in every case and only its visibility changes, so it is looked up
        // first and then checked.
        QCOMPARE(note->isVisible(), cut);
        if (cut)
            QCOMPARE(text(note), QStringLiteral("（版本说明过长，其余部分未显示）"));
        // The name is passed as the failure message, to tell which of the two texts was too long.
        for (const char *name : {"versionValue", "detailSubtitle"})
            QVERIFY2(text(host->find<QQuickItem>(QLatin1String(name))).size() <= 257, name);
    }

    // The same route is opened twice with different records, which would show a screen that is
    // kept and reused with the first record's texts.
    void eachPushShowsItsOwnRecord()
    {
        auto first = record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl);
        auto second = record(QStringLiteral("pellow"), QStringLiteral("Dev"), kAndroidUrl);
        QVERIFY(openDetail(first));
        QCOMPARE(text(host->find(QStringLiteral("detailTitle"))), QStringLiteral("Tarn股票RC"));
        // Back to depth 1 first, because openDetail accepts only a depth of 2 after its push.
        clickItem(host->find<QQuickItem>(QStringLiteral("backButton")));
        QVERIFY(host->waitIdle());
        QCOMPARE(host->depth(), 1);
        QVERIFY(openDetail(second));
        QCOMPARE(text(host->find(QStringLiteral("detailTitle"))), QStringLiteral("Pellow证券Dev"));
    }

    // A record with a build number is told from its neighbours everywhere the version shows;
    // one without looks as it did.
    void buildNumberBesideTheVersion_data()
    {
        // An absent build number and an empty one are separate inputs with the same result: no
        // empty brackets after the version.
        QTest::addColumn<bool>("hasNumber");
        QTest::addColumn<QString>("buildNumber");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with a build number") << true << u"3202"_s << u"11.4.0 (3202)"_s;
        QTest::newRow("without") << false << QString() << u"11.4.0"_s;
        QTest::newRow("empty build number") << true << u""_s << u"11.4.0"_s;
    }
    void buildNumberBesideTheVersion()
    {
        QFETCH(bool, hasNumber);
        QFETCH(QString, buildNumber);
        QFETCH(QString, shown);
        AppArguments r = Record(u"tarn"_s, u"RC"_s).version(u"11.4.0"_s).value();
        // Left unset in the "without" row, so that row tests a missing value and not an empty
        // string.
        if (hasNumber)
            r.buildNumber = buildNumber;
        QVERIFY(openDetail(std::make_shared<const AppArguments>(r)));
        QCOMPARE(text(host->find(QStringLiteral("detailSubtitle"))), shown);
        QCOMPARE(text(host->find(QStringLiteral("versionValue"))), shown);
        // What a screen reader hears is checked as well: the line's accessible name must join
        // prefix and value, for example "版本: 11.4.0 (3202)". Qt keeps ownership of the interface,
        // so it is not deleted here.
        QAccessibleInterface *line =
            QAccessible::queryAccessibleInterface(host->find(QStringLiteral("versionLine")));
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), u"版本: "_s + shown);
    }

    // While it runs, the panel beside the button says what a browser's download list says,
    // with its bar among these texts; at the end the bar goes and the button offers a new copy.
    void runningDownloadPanel()
    {
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        QVERIFY(state);
        auto *button = host->find<QQuickItem>(QStringLiteral("downloadButton"));
        QCOMPARE(text(button), u"下载"_s);
        clickItem(button);
        QCOMPARE(text(button), u"下载中"_s);
        constexpr qint64 MiB = 1024 * 1024;
        // The byte counts are put in place before the first report. The id "task-1" is known ahead
        // because the fake numbers tasks in the order they are requested.
        services->downloads->transfers.insert(u"task-1"_s, TransferBytes{u"tarn.apk"_s, 0, 12 * MiB});
        // This report at 0 bytes is the starting point for the speed. One second later 3 MiB have
        // arrived, which gives 3.0 MB/s, and the 9 MiB still to come need 3 seconds.
        report(QStringLiteral("task-1"), 0);
        services->clock->advance(1000);
        services->downloads->transfers[u"task-1"_s].received = 3 * MiB;
        report(QStringLiteral("task-1"), 25);
        QCOMPARE(text(host->find(QStringLiteral("downloadFileName"))), u"tarn.apk"_s);
        // "MB" here counts 1024 * 1024 bytes, so 12 MiB reads as "12.0 MB".
        QCOMPARE(text(host->find(QStringLiteral("downloadTransfer"))),
                 u"3.0 MB / 12.0 MB · 3.0 MB/s · 还剩 3 秒"_s);
        QCOMPARE(text(host->find(QStringLiteral("downloadStatusText"))), u"下载中 25%"_s);
        // The bar is one of the panel's lines, right under the button row.
        auto *panel = host->find<QQuickItem>(QStringLiteral("downloadStatus"));
        QVERIFY(progressBar()->isVisible());
        QCOMPARE(progressBar()->parentItem(), panel);
        const QRectF bar = progressBar()->mapRectToScene(progressBar()->boundingRect());
        const QRectF buttonRect = button->mapRectToScene(button->boundingRect());
        // Bounds the gap in scene units, so the bar cannot drift to the far end of the page while
        // still being a child of the panel.
        QVERIFY2(bar.top() - buttonRect.bottom() < 120, qPrintable(QString::number(bar.top())));

        // Status 3 ends the download: bar and file name hide, and the button's label changes to
        // offer a new copy.
        report(QStringLiteral("task-1"), 100, 3);
        QVERIFY(!progressBar()->isVisible());
        QVERIFY(!host->find<QQuickItem>(QStringLiteral("downloadFileName"))->isVisible());
        QCOMPARE(text(button), u"重新下载"_s);
        clickItem(button);
        // Two requests in all: a finished download does not block the next one, unlike a running
        // one.
        QCOMPARE(services->downloads->requests.size(), size_t(2));
        QCOMPARE(text(button), u"下载中"_s);
        Q_UNUSED(state);
    }

    // A speed of -1 means not measured yet, and a total of -1 means the length is unknown; each
    // leaves out the parts of the line that depend on it.
    void transferLine_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("line");
        constexpr qint64 MiB = 1024 * 1024;
        QTest::newRow("speed not measured yet") << 512 * 1024LL << 12 * MiB << -1.0
                                                << u"512.0 KB / 12.0 MB"_s;
        // Without a total there is neither a "/ total" part nor a time left, but the speed still
        // shows.
        QTest::newRow("length unknown") << 3 * MiB << -1LL << double(MiB) << u"3.0 MB · 1.0 MB/s"_s;
        // 9 MiB left at 2 MiB/s is 4.5 seconds, shown as 5.
        QTest::newRow("seconds left") << 3 * MiB << 12 * MiB << 2.0 * MiB
                                      << u"3.0 MB / 12.0 MB · 2.0 MB/s · 还剩 5 秒"_s;
        // 102400 KiB at 200 KiB/s is 512 seconds, about 8.5 minutes, shown as 9.
        QTest::newRow("minutes left") << 0LL << 100 * MiB << 200.0 * 1024
                                      << u"0 B / 100.0 MB · 200.0 KB/s · 还剩 9 分钟"_s;
        // 1048576 KiB at 100 KiB/s is about 10486 seconds, or 174.8 minutes; shown as 175 minutes,
        // which is 2 hours 55.
        QTest::newRow("hours left") << 0LL << 1024 * MiB << 100.0 * 1024
                                    << u"0 B / 1.0 GB · 100.0 KB/s · 还剩 2 小时 55 分钟"_s;
        // A measured speed of 0 is shown, unlike -1, but no time left is given, as there is no
        // finite one.
        QTest::newRow("stalled") << MiB << 2 * MiB << 0.0 << u"1.0 MB / 2.0 MB · 0 B/s"_s;
    }
    void transferLine()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, speed);
        QFETCH(QString, line);
        DownloadStore::Entry entry;
        entry.phase = DownloadStore::Phase::Running;
        entry.received = received;
        entry.total = total;
        entry.bytesPerSecond = speed;
        QCOMPARE(DownloadStore::transferText(entry), line);
        // The byte counts and speed are still set, so the empty result comes from the phase alone.
        entry.phase = DownloadStore::Phase::Done;
        QCOMPARE(DownloadStore::transferText(entry), QString());
    }

    // The facts' time names its zone.
    void uploadTimeNamesItsZone_data()
    {
        // Offsets are in seconds east of UTC. The rows with half and quarter hours check that the
        // minutes are carried and signed too: 04:17 less 3:30 is 00:47, and 04:17 plus 5:45 is
        // 10:02.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTC+08:00") << 8 * 3600 << u"2026-12-18 12:17 (UTC+08:00)"_s;
        QTest::newRow("UTC") << 0 << u"2026-12-18 04:17 (UTC+00:00)"_s;
        QTest::newRow("UTC-03:30") << -(3 * 3600 + 1800) << u"2026-12-18 00:47 (UTC-03:30)"_s;
        QTest::newRow("UTC+05:45") << 5 * 3600 + 2700 << u"2026-12-18 10:02 (UTC+05:45)"_s;
    }
    void uploadTimeNamesItsZone()
    {
        QFETCH(int, offset);
        QFETCH(QString, shown);
        const QDateTime time =
            QDateTime::fromString(u"2026-12-18T04:17:07.545Z"_s, Qt::ISODateWithMs);
        QCOMPARE(timeInZone(time, offset), shown);
        // The computer's own zone, named.
        QVERIFY(localTime(u"2026-12-18T04:17:07.545Z"_s).contains(u" (UTC"_s));
        // Text that is not a date comes back unchanged instead of as an empty or invalid time.
        QCOMPARE(localTime(u"yesterday"_s), u"yesterday"_s);
    }

    void progressBarFollowsTheBuildsDownload_data()
    {
        // progress and status run in parallel: the i-th entries together make one report, so both
        // lists need the same length. fill is compared only when the bar is shown and not busy; in
        // the other rows its value has no effect.
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QList<int>>("status");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QString>("line");
        // No report at all: the press alone must already show a busy bar.
        QTest::newRow("no report: busy")
            << QList<int>{} << QList<int>{} << true << true << 0.0 << "下载中";
        QTest::newRow("enqueued: busy")
            << QList<int>{0} << QList<int>{1} << true << true << 0.0 << "下载中";
        QTest::newRow("5") << QList<int>{5} << QList<int>{2} << true << false << 0.05
                           << "下载中 5%";
        // A 0 that follows real progress is a true 0%, not the busy state of a download that has
        // yet to report.
        QTest::newRow("0 after 5")
            << QList<int>{5, 0} << QList<int>{2, 2} << true << false << 0.0 << "下载中 0%";
        QTest::newRow("done drops the bar")
            << QList<int>{35, 100} << QList<int>{2, 3} << false << false << 1.0 << "下载完成";
        QTest::newRow("failed drops the bar")
            << QList<int>{35, 35} << QList<int>{2, 4} << false << false << 0.0 << "下载失败";
        QTest::newRow("canceled drops the bar")
            << QList<int>{60, 60} << QList<int>{2, 5} << false << false << 0.0 << "已取消";
    }
    void progressBarFollowsTheBuildsDownload()
    {
        QFETCH(QList<int>, progress);
        QFETCH(QList<int>, status);
        QFETCH(bool, shown);
        QFETCH(bool, busy);
        QFETCH(double, fill);
        QFETCH(QString, line);
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        QVERIFY(state);
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        QCOMPARE(services->downloads->requests.size(), size_t(1));
        QCOMPARE(services->downloads->requests[0].url, kAndroidUrl);
        // Later reports are matched by this id, so it is checked before any are sent.
        QCOMPARE(state->taskId(), std::optional<QString>(QStringLiteral("task-1")));
        for (int i = 0; i < progress.size(); ++i) {
            report(QStringLiteral("someone-else"), 77); // never this screen's business
            report(QStringLiteral("task-1"), progress[i], status[i]);
        }
        QCOMPARE(progressBar()->isVisible(), shown);
        if (shown) {
            QCOMPARE(progressBar()->property("indeterminate").toBool(), busy);
            // The bar's position is a fraction, the report a percentage: 5 becomes 0.05.
            if (!busy)
                QCOMPARE(progressBar()->property("position").toDouble(), fill);
        }
        QCOMPARE(text(host->find(QStringLiteral("downloadStatusText"))), line);
        // Each row has a status line, so the panel is expected to stay visible after the bar has
        // gone, to show how the download ended.
        QCOMPARE(host->find<QQuickItem>(QStringLiteral("downloadStatus"))->isVisible(),
                 !line.isEmpty());
    }

    // A press while the build downloads starts no second copy; after the end, one starts
    // afresh; a refused task says the download did not start.
    void pressingAgain()
    {
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        QVERIFY(state);
        auto *button = host->find<QQuickItem>(QStringLiteral("downloadButton"));
        clickItem(button);
        report(QStringLiteral("task-1"), 20);
        // Pressed while task-1 is at 20: neither the request count nor the task id may change.
        clickItem(button);
        QCOMPARE(services->downloads->requests.size(), size_t(1));
        QCOMPARE(state->taskId(), std::optional<QString>(QStringLiteral("task-1")));
        report(QStringLiteral("task-1"), 90);
        QCOMPARE(state->progress(), 90);
        report(QStringLiteral("task-1"), 100, 3);
        QVERIFY(state->succeeded());

        clickItem(button);
        QCOMPARE(state->taskId(), std::optional<QString>(QStringLiteral("task-2")));
        report(QStringLiteral("task-1"), 50); // the old task reaches nothing
        // The new task starts from 0, and the late report of 50 for task-1 must not show up in it.
        QCOMPARE(state->progress(), 0);
        report(QStringLiteral("task-2"), 3);
        QCOMPARE(state->progress(), 3);
        // Ends task-2 as failed, which is what brings up the retry button used below.
        report(QStringLiteral("task-2"), 3, 4);

        // From here the fake refuses new tasks. The retry then leaves no task id, and the state
        // must count as failed, with a text of its own, although no report ever arrives.
        services->downloads->refuse = true;
        clickItem(host->find<QQuickItem>(QStringLiteral("retryButton")));
        QVERIFY(!state->hasTaskId());
        QVERIFY(state->failed());
        QCOMPARE(state->statusText(), QStringLiteral("无法开始下载"));
    }

    // A task whose length is unknown reports 0 until it ends: the bar is busy meanwhile.
    void unknownLengthShowsABusyBar()
    {
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        QVERIFY(state);
        // Marked before the press, since the task gets this id only when it is requested.
        services->downloads->unknownLength << QStringLiteral("task-1");
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        report(QStringLiteral("task-1"), 0);
        QVERIFY(progressBar()->isVisible());
        QVERIFY(progressBar()->property("indeterminate").toBool());
        // No percentage while the length is unknown, since "0%" would say something the download
        // does not know.
        QCOMPARE(state->progressText(), QStringLiteral("下载中"));
        QCOMPARE(state->statusText(), QStringLiteral("下载中"));
        report(QStringLiteral("task-1"), 100, 3);
        QVERIFY(!progressBar()->isVisible());
        QCOMPARE(state->progressText(), QStringLiteral("100%"));

        // Failed while busy: the bar goes, the reason shows, in plain text.
        services->downloads->unknownLength << QStringLiteral("task-2");
        // The reason contains a tag on purpose: it must appear as typed, not turn the text bold.
        services->downloads->reasons.insert(QStringLiteral("task-2"),
                                            QStringLiteral("下载不完整：连接中断 <b>"));
        // The same button item starts the next download after a finished one, so this becomes
        // task-2.
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        report(QStringLiteral("task-2"), 0);
        QVERIFY(progressBar()->property("indeterminate").toBool());
        report(QStringLiteral("task-2"), 0, 4);
        QVERIFY(!progressBar()->isVisible());
        QQuickItem *line = host->find<QQuickItem>(QStringLiteral("downloadStatusText"));
        QCOMPARE(text(line), QStringLiteral("下载不完整：连接中断 <b>"));
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(host->find<QQuickItem>(QStringLiteral("retryButton"))->isVisible());
    }

    // "取消", "打开" and "在文件夹中显示" on the detail screen, by click, key and the accessible
    // press action.
    void outcomeActions_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << QStringLiteral("click");
        QTest::newRow("key") << QStringLiteral("key");
        QTest::newRow("press action") << QStringLiteral("press action");
    }
    void outcomeActions()
    {
        QFETCH(QString, how);
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        QVERIFY(state);
        // Runs one button through the input way of the current row, so the three ways share a
        // single scenario. It returns nothing because the QVERIFY macros leave with a plain
        // return. The visibility check comes first, as a hidden button should not count as usable.
        const auto act = [&](const QString &name) {
            auto *button = host->find<QQuickItem>(name);
            QVERIFY2(button && button->isVisible(), qPrintable(name));
            if (how == u"click") {
                clickItem(button);
            } else if (how == u"key") {
                // Key events go to the item with active focus, so the button must have it before
                // Return is sent.
                button->forceActiveFocus();
                QTest::keyClick(&host->view(), Qt::Key_Return);
            } else {
                // Takes the path of assistive technology: the item must be exposed as a button and
                // offer a press action.
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
                QVERIFY(a && a->actionInterface());
                QCOMPARE(a->role(), QAccessible::Button);
                a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
        };
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        report(QStringLiteral("task-1"), 40);
        act(QStringLiteral("cancelDownloadButton"));
        QCOMPARE(services->downloads->canceled, QStringList{QStringLiteral("task-1")});
        QVERIFY(!progressBar()->isVisible());
        // "已取消" until the next action.
        QCOMPARE(state->statusText(), QStringLiteral("已取消"));

        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        // Gives task-2 a file before it is reported done, so that there is something to open on
        // completion.
        services->downloads->files.insert(QStringLiteral("task-2"), QStringLiteral("/d/tarn.apk"));
        report(QStringLiteral("task-2"), 100, 3);
        // Completion opens the package by itself; clearing the list leaves only the open that the
        // button causes.
        services->downloads->opened.clear(); // the open on completion
        act(QStringLiteral("openButton"));
        QCOMPARE(services->downloads->opened, QStringList{QStringLiteral("task-2")});
        // Opening the package uses up the outcome: the state no longer counts as succeeded.
        QVERIFY(!state->succeeded());

        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        report(QStringLiteral("task-3"), 100, 3);
        act(QStringLiteral("showInFolderButton"));
        QCOMPARE(services->downloads->shownInFolder, QStringList{QStringLiteral("task-3")});
        QVERIFY(!progressBar()->isVisible());
    }

    void simulatedProgressOnIos()
    {
        // The second argument turns iOS on. There the system installs through a link and sends no
        // reports, so the progress shown is driven by the clock.
        services->setPlatform(false, true);
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kIosUrl)));
        QVERIFY(state);
        QList<int> values;
        QList<bool> barShown;
        QList<double> fills;
        // The handler runs directly inside the signal, so each change is recorded together with
        // the bar as it stands at that moment.
        connect(state, &AppDetailState::progressChanged, this, [&] {
            values << state->progress();
            barShown << progressBar()->isVisible();
            fills << progressBar()->property("position").toDouble();
        });
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        QCOMPARE(services->launcher->launched,
                 QStringList{QStringLiteral("itms-services://?action=download-manifest&url=") +
                             kIosUrl});
        QVERIFY(services->downloads->requests.empty());
        QVERIFY(values.isEmpty()); // nothing until the first tick
        // 120 steps of 50 ms make 6 seconds, more than the 102 expected changes need at one per
        // step. The spare steps show that nothing follows the final reset.
        for (int i = 0; i < 120; ++i)
            services->clock->advance(50);
        QList<int> expected;
        // Progress counts one past 100, to 101, and then falls back to 0, which hides the bar.
        for (int v = 1; v <= 101; ++v)
            expected << v;
        expected << 0;
        QCOMPARE(values, expected);
        QCOMPARE(barShown.count(true), 101);
        QCOMPARE(barShown.last(), false);
        // Index 98 holds the value 99, as the values start at 1.
        QCOMPARE(fills[98], 0.99);
        QCOMPARE(fills[99], 1.0);  // 100
        QCOMPARE(fills[100], 1.0); // 101: full, not beyond
        // The ticking must stop by itself; a timer left over would still be pending on the clock.
        QCOMPARE(services->clock->pendingCount(), 0);
    }

    void iosInstallLinkRefusedShowsNothing()
    {
        services->setPlatform(false, true);
        // Makes the launcher say that it cannot open the install link.
        services->launcher->canLaunchAnswer = false;
        // Created before the press so that the error it causes is caught.
        console::Capture console;
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kIosUrl)));
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        // Time for 20 ticks, had the simulated progress started despite the refusal.
        services->clock->advance(1000);
        QCOMPARE(state->progress(), 0);
        QVERIFY(!progressBar()->isVisible());
        QCOMPARE(console.errors().size(), 1);
        QVERIFY(console.errors()[0].contains(QStringLiteral("Could not launch itms-services://")));
    }

    void closingStopsEverything()
    {
        services->setPlatform(false, true);
        QQuickItem *screen =
            openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kIosUrl));
        // A QPointer turns null when the state is destroyed, so the checks after closing can ask
        // whether it is still there.
        QPointer<AppDetailState> state = stateOf(screen);
        QVERIFY(state);
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        services->clock->advance(500);
        // 500 ms at one step per 50 ms.
        QCOMPARE(state->progress(), 10);
        // Attached only now, so it counts nothing but changes that come after the ten steps above.
        QSignalSpy changes(state.data(), &AppDetailState::progressChanged);
        clickItem(host->find<QQuickItem>(QStringLiteral("backButton")));
        // Closed at once, although the page still fades out for a moment.
        QVERIFY(!state || !state->isOpen());
        // Would be ten more steps if the timer were still running.
        services->clock->advance(500);
        if (state)
            QCOMPARE(changes.count(), 0);
        QCOMPARE(services->clock->pendingCount(), 0);
        QVERIFY(host->waitIdle());
        // Retried because the screen may be deleted only on a later turn of the event loop.
        QTRY_VERIFY(!state); // destroyed with the screen
        QCOMPARE(host->depth(), 1);
    }

    void detailIgnoresEventsAfterClosing()
    {
        QPointer<AppDetailState> state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        report(QStringLiteral("task-1"), 40);
        QCOMPARE(state->progress(), 40);
        QSignalSpy changes(state.data(), &AppDetailState::progressChanged);
        // Calls the fake directly, not the report() helper, which would process events and deliver
        // the report before the screen closes.
        services->downloads->report(QStringLiteral("task-1"), 2, 60); // queued on the bus
        // Pressed before the event loop runs again (a click would first let the bus deliver).
        QVERIFY(QMetaObject::invokeMethod(host->find(QStringLiteral("backButton")), "clicked"));
        // Now the queued report is delivered, with the screen already closed.
        QCoreApplication::processEvents();
        if (state)
            QCOMPARE(changes.count(), 0); // a closed screen is not redrawn
        // The download itself goes on without the screen.
        QCOMPARE(orvo::test::context().downloads().entry(kAndroidUrl).progress, 60);
    }

    // The card and the detail screen of one build show one download: started on the card, it
    // shows on the detail screen, a press there starts nothing new, and "取消" there gives the
    // card its "下载" back.
    void cardAndDetailShowTheSameDownload()
    {
        auto r = record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl);
        QQmlComponent component(host->view().engine(),
                                qmlUrl(QStringLiteral("components/AppCard.qml")));
        // The pointer owns the card: setParentItem below only places it in the scene. It is
        // therefore deleted when the test ends, before cleanup takes the host down.
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            {{QStringLiteral("appInfo"), QVariant::fromValue(AppRecord(r))},
             {QStringLiteral("iconCard"), false}}));
        auto *card = qobject_cast<QQuickItem *>(made.get());
        QVERIFY2(card, qPrintable(component.errorString()));
        // The home screen is current at this point, as no detail has been pushed yet.
        card->setParentItem(host->currentScreen()); // on the home screen, under the detail
        card->setWidth(400);
        // Searches inside the card only, since the detail screen has a "downloadButton" of its
        // own.
        auto cardItem = [&](const char *name) {
            return card->findChild<QQuickItem *>(QLatin1String(name));
        };
        // The card writes its colons full-width; the detail screen uses ASCII and a space.
        QCOMPARE(text(cardItem("version")), QStringLiteral("版本：") + *r->version);
        QCOMPARE(text(cardItem("time")), QStringLiteral("时间：") + *r->createTime);

        // The download starts before the detail screen exists, so that screen must pick up a
        // running download instead of starting from its own press.
        clickItem(cardItem("downloadButton")); // task-1
        clickItem(cardItem("textBlock"));      // opens the detail screen with the same record
        QVERIFY(host->waitIdle());
        QCOMPARE(host->depth(), 2);
        AppDetailState *state = stateOf(host->currentScreen());
        QVERIFY(state);
        QCOMPARE(text(host->find(QStringLiteral("versionPrefix"))), QStringLiteral("版本: "));
        QCOMPARE(text(host->find(QStringLiteral("timeLine"))),
                 QStringLiteral("时间: ") + *r->createTime);

        // A single report must reach both views, the card's label and the detail screen's bar.
        report(QStringLiteral("task-1"), 50);
        QCOMPARE(text(cardItem("downloadLabel")), QStringLiteral("下载中 50%"));
        QVERIFY(progressBar()->isVisible());
        QCOMPARE(state->progress(), 50);
        QCOMPARE(text(host->find(QStringLiteral("downloadStatusText"))),
                 QStringLiteral("下载中 50%"));

        // Pressed on the other screen, but the build is the same, so the request count stays at 1.
        clickItem(host->find<QQuickItem>(QStringLiteral("downloadButton")));
        QCOMPARE(services->downloads->requests.size(), size_t(1));
        clickItem(host->find<QQuickItem>(QStringLiteral("cancelDownloadButton")));
        QCOMPARE(text(cardItem("downloadLabel")), QStringLiteral("下载"));
        QVERIFY(!progressBar()->isVisible());
    }

    // On the desktop the address is shared as it is. On iOS each "static/apps" becomes "info" and
    // a final ".plist" file name is dropped, while an ".ipa" name, the port, the query and the
    // fragment stay.
    void shareText_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shared");
        QTest::newRow("desktop, android package") << false << kAndroidUrl << kAndroidUrl;
        QTest::newRow("desktop, ios package") << false << kIosUrl << kIosUrl;
        QTest::newRow("desktop, plist unchanged")
            << false << "http://b.test/static/apps/com.x/1/manifest.plist"
            << "http://b.test/static/apps/com.x/1/manifest.plist";
        QTest::newRow("ios, mock url keeps its .ipa")
            << true << kIosUrl
            << "http://builds.orvo-store.test/info/com.tarn.ios.rc/20190802_144312/tarn.ipa";
        // Only the file name goes; the slash before it stays, so the address ends in "/".
        QTest::newRow("ios, plist file name removed")
            << true << "https://b.test:8443/static/apps/com.tarn.ios.rc/20190802_144312/tarn.plist"
            << "https://b.test:8443/info/com.tarn.ios.rc/20190802_144312/";
        QTest::newRow("ios, no static/apps") << true << kAndroidUrl << kAndroidUrl;
        QTest::newRow("ios, every static/apps") << true << "http://h/static/apps/static/apps/x.ipa"
                                                << "http://h/info/info/x.ipa";
        QTest::newRow("ios, query survives") << true << "http://h/static/apps/a.ipa?x=1&y=2#z"
                                             << "http://h/info/a.ipa?x=1&y=2#z";
    }
    void shareText()
    {
        QFETCH(bool, ios);
        QFETCH(QString, url);
        QFETCH(QString, shared);
        // Set before the screen opens, so the QR code is built for this platform from the start.
        services->setPlatform(false, ios);
        AppDetailState *state =
            stateOf(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), url)));
        QVERIFY(state);
        // The function, the QR code and the share button must all give the same address, so
        // scanning and sharing lead to the same place.
        QCOMPARE(state->_share(url), shared);
        QCOMPARE(text(host->find(QStringLiteral("qrCode"))), shared);
        clickItem(host->find<QQuickItem>(QStringLiteral("shareButton")));
        QCOMPARE(services->share->shared, QStringList{shared});
        // Sharing must neither open a link nor start a download.
        QVERIFY(services->launcher->launched.isEmpty());
        QVERIFY(services->downloads->requests.empty());
    }

    void desktopShareCopiesAndConfirms()
    {
        // The desktop's share sheet on a context of its own, before the screen that uses it.
        host.reset();
        // Swaps the fake share for the real clipboard one, which reports through the context's
        // notice. The context is new after this, so the host and the download callback set up by
        // init are made again below.
        services->rebuild(
            {}, [](ShareNotice &notice) { return std::make_shared<ClipboardShare>(notice); });
        host = std::make_unique<ScreenHost>();
        QVERIFY(host->root());
        registerDownloadCallback(services->desktop(), services->context().bus());
        // Emptied first, so that text left over from earlier cannot satisfy the comparison below.
        QGuiApplication::clipboard()->clear();
        QVERIFY(openDetail(record(QStringLiteral("tarn"), QStringLiteral("RC"), kAndroidUrl)));
        // Looked up from the root, not from the detail screen.
        auto *notice = host->find<QQuickItem>(QStringLiteral("shareNotice"), host->root());
        QVERIFY(notice);
        QVERIFY(!orvo::test::context().shareNotice().shown());
        clickItem(host->find<QQuickItem>(QStringLiteral("shareButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), kAndroidUrl);
        QVERIFY(orvo::test::context().shareNotice().shown());
        QTRY_VERIFY(notice->isVisible());
        // The first press is at 0 ms and the second at 1500. At 2500 the notice must still show,
        // and at 3500 it must be gone, so a showing lasts over 1 second and at most 2, counted
        // from the latest press.
        services->clock->advance(1500);
        clickItem(host->find<QQuickItem>(QStringLiteral("shareButton"))); // shows it again
        services->clock->advance(1000);
        QVERIFY(orvo::test::context().shareNotice().shown()); // the first showing's end is void
        services->clock->advance(1000);
        QVERIFY(!orvo::test::context().shareNotice().shown());
        QTRY_VERIFY(!notice->isVisible());
    }
};

// Supplies main() with the application object that the QML window and the clipboard need. The
// class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(TestAppDetail)
#include "tst_appdetail.moc"
