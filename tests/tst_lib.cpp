/*
 * Runs the install and download action and its helpers against fake desktop services. A test picks
 * a platform, calls downloadAction with a record, a view and its steps, then reads what the fakes
 * and the captured console recorded. On iOS the path is canLaunch, launch, then the first step;
 * elsewhere it is a directory, an enqueue, then the second step with the task id. Two deferred
 * doubles hold back their answer so that the view can be deleted in between. Progress tests
 * advance a clock by hand, and the callback tests send status reports through to the bus.
 */
#include "core/console.h"
#include "eventBus/home.h"
#include "support/fakes.h"
#include "support/records.h"
#include "util/lib.h"
#include "util/var.h"

#include <QPointer>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

AppArgumentsPtr record(const QString &url)
{
    return Record::bare(7).downloadUrl(url);
}

// Holds the enqueue's answer until pending() runs, so a view can go away while the action
// waits.
class DeferredDownloadManager final : public DownloadManager
{
public:
    // Empty until enqueue() has run, so a test checks it before calling it. It has room for one
    // answer: a second enqueue would replace the first.
    std::function<void()> pending;
    void enqueue(const QString &, const QString &, const QString &, bool, bool,
                 Callback<std::optional<QString>> done) override
    {
        // Captures done by value, because the parameter is gone once enqueue() has returned and
        // the answer is given later.
        pending = [done] {
            done(Result<std::optional<QString>>::success(QStringLiteral("task-1")));
        };
    }
    void registerCallback(ProgressCallback) override {}
    void open(const QString &, Callback<bool> done) override { done(Result<bool>::success(true)); }
};

// Only canLaunch() waits for pending(). launch() answers at once and records the URL, which shows
// whether the action went on after the delayed answer.
class DeferredUrlLauncher final : public UrlLauncher
{
public:
    std::function<void()> pending;
    QStringList launched;
    void canLaunch(const QString &, Callback<bool> done) override
    {
        pending = [done] { done(Result<bool>::success(true)); };
    }
    void launch(const QString &url, Callback<bool> done) override
    {
        launched << url;
        done(Result<bool>::success(true));
    }
};

// The build's URL is appended to this as it is, without percent-encoding, even though it sits in a
// query value.
const QString kLinkPrefix = QStringLiteral("itms-services://?action=download-manifest&url=");
// Two different outcomes of the enqueued step: kNone is the starting value and survives if the
// step never runs, while kAbsent means it ran but was given no id. Neither can be mistaken for an
// id such as "task-1".
const QString kNone = QStringLiteral("<step not run>");
const QString kAbsent = QStringLiteral("<absent id>");

} // namespace

// Each test function builds its own TestServices, and does so again for each data row. Recorded
// requests and task numbers therefore start afresh, which is why row after row can expect
// "task-1".
class TestLib : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows use characters that a URL encoder or normaliser would touch, so that any rewriting
    // of the link shows up as a difference.
    void installLinkIsUnencoded_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << QStringLiteral("http://b.test/static/apps/x/tarn.ipa");
        QTest::newRow("ampersand and query") << QStringLiteral("http://b.test/a.ipa?x=1&y=2");
        QTest::newRow("hash") << QStringLiteral("http://b.test/a.ipa#frag");
        QTest::newRow("spaces") << QStringLiteral("http://b.test/my app 2.ipa");
        // Holds both an escape and raw characters: encoding the URL again would turn %20 into
        // %2520, and encoding it once would replace the two ideographs.
        QTest::newRow("percent and non-ASCII") << QStringLiteral("http://b.test/%20/应用.ipa");
        // An empty URL is not refused: the link is then the bare prefix, and it is still launched.
        QTest::newRow("empty") << QString();
    }
    void installLinkIsUnencoded()
    {
        QFETCH(QString, url);
        TestServices services;
        services.setPlatform(false, true);
        console::Capture capture;
        bool opened = false;
        QObject view;
        // The steps are, in order, the one run after a launch and the one run after an enqueue;
        // the flag after them tells a card from the detail page. The fakes answer during the call,
        // so the results can be checked without an event loop.
        downloadAction(services.desktop(), record(url), &view,
                       {[&] { opened = true; }, nullptr, true, nullptr});
        QCOMPARE(installLink(url), kLinkPrefix + url);
        QCOMPARE(services.launcher->launched, QStringList{kLinkPrefix + url});
        QVERIFY(opened);
    }

    // When launches is false the step must not run either, and the reason must appear as an
    // unhandled error. A missing handler is reported with the whole link; a launcher error is
    // reported with its own text.
    void iosRoute_data()
    {
        QTest::addColumn<bool>("canLaunch");
        QTest::addColumn<QString>("launcherError");
        QTest::addColumn<bool>("launches");
        QTest::addColumn<QString>("unhandled");
        const QString url = QStringLiteral("http://b.test/t.ipa?a=1&b=2");
        QTest::newRow("handler exists") << true << QString() << true << QString();
        QTest::newRow("no handler")
            << false << QString() << false
            << QStringLiteral("Unhandled error: Could not launch ") + kLinkPrefix + url;
        QTest::newRow("launcher fails") << true << QStringLiteral("channel closed") << false
                                        << QStringLiteral("Unhandled error: channel closed");
    }
    void iosRoute()
    {
        QFETCH(bool, canLaunch);
        QFETCH(QString, launcherError);
        QFETCH(bool, launches);
        QFETCH(QString, unhandled);
        const QString url = QStringLiteral("http://b.test/t.ipa?a=1&b=2");
        TestServices services;
        services.setPlatform(false, true);
        services.launcher->canLaunchAnswer = canLaunch;
        services.launcher->failWith = launcherError;
        console::Capture capture;
        QObject view;
        int steps = 0;
        bool enqueuedStep = false;
        // The card flag must make no difference on iOS. Both values are tried against the same
        // fakes, hence the expected counts of two below, for errors as well.
        for (bool card : {true, false}) {
            downloadAction(services.desktop(), record(url), &view,
                           {[&] { ++steps; }, [&](auto) { enqueuedStep = true; }, card, nullptr});
        }
        QCOMPARE(services.launcher->checked, QStringList(2, kLinkPrefix + url));
        QCOMPARE(services.launcher->launched,
                 launches ? QStringList(2, kLinkPrefix + url) : QStringList());
        QCOMPARE(steps, launches ? 2 : 0);
        QVERIFY(!enqueuedStep);
        QVERIFY(services.downloads->requests.empty()); // never downloads on iOS
        QCOMPARE(capture.lines(), QStringList());      // and writes no console line
        QCOMPARE(capture.errors(), unhandled.isEmpty() ? QStringList() : QStringList(2, unhandled));
    }

    // The card flag decides the console lines: a card writes the directory and then the task id,
    // the detail page only the directory. The directory is written before the enqueue, so it
    // appears even when that fails.
    void downloadRoutes_data()
    {
        QTest::addColumn<bool>("android");
        QTest::addColumn<QString>("external"); // empty: absent
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("managerError");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("dir"); // empty: nothing enqueued
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("stepId");
        QTest::addColumn<QString>("unhandled");

        const QString docs = QStringLiteral("/tmp/orvo-documents");
        const QString sd = QStringLiteral("/sdcard");
        QTest::newRow("desktop card")
            << false << QString() << false << QString() << true << docs
            << QStringList{docs, QStringLiteral("task-1")} << QStringLiteral("task-1") << QString();
        // An external directory is set here but must be ignored: off Android the documents
        // directory is used.
        QTest::newRow("desktop detail")
            << false << sd << false << QString() << false << docs << QStringList{docs}
            << QStringLiteral("task-1") << QString();
        QTest::newRow("android card")
            << true << sd << false << QString() << true << sd
            << QStringList{sd, QStringLiteral("task-1")} << QStringLiteral("task-1") << QString();
        // There is no fallback to the documents directory. The action stops before it writes a
        // line or enqueues, so the lines and the request list stay empty and the step is not run.
        QTest::newRow("android without external storage")
            << true << QString() << false << QString() << true << QString() << QStringList()
            << kNone
            << QStringLiteral("Unhandled error: the external storage directory is not available");
        // A refusal is an answer, not an error: the step still runs, without an id, and the card
        // writes "null" in its place.
        QTest::newRow("refused, card")
            << false << QString() << true << QString() << true << docs
            << QStringList{docs, QStringLiteral("null")} << kAbsent << QString();
        QTest::newRow("refused, detail") << false << QString() << true << QString() << false << docs
                                         << QStringList{docs} << kAbsent << QString();
        // Unlike a refusal, a failure ends the action: no id line and no step, just the error. The
        // fake has still recorded the request, so dir is set in this row.
        QTest::newRow("manager unreachable")
            << false << QString() << false << QStringLiteral("no D-Bus") << true << docs
            << QStringList{docs} << kNone << QStringLiteral("Unhandled error: no D-Bus");
    }
    void downloadRoutes()
    {
        QFETCH(bool, android);
        QFETCH(QString, external);
        QFETCH(bool, refuse);
        QFETCH(QString, managerError);
        QFETCH(bool, card);
        QFETCH(QString, dir);
        QFETCH(QStringList, lines);
        QFETCH(QString, stepId);
        QFETCH(QString, unhandled);

        const QString url = QStringLiteral("http://f.test/event/tarn_pcbanner.apk");
        TestServices services;
        services.setPlatform(android, false);
        if (!external.isEmpty())
            services.paths->external = external;
        services.downloads->refuse = refuse;
        services.downloads->failWith = managerError;
        console::Capture capture;
        QObject view;
        QString seen = kNone;
        bool iosStep = false;
        // value_or() turns a missing id into kAbsent, so a refused download can be told from a
        // step that was not called.
        downloadAction(services.desktop(), record(url), &view,
                       {[&] { iosStep = true; },
                        [&](const std::optional<QString> &id) { seen = id.value_or(kAbsent); },
                        card, nullptr});

        QCOMPARE(capture.lines(), lines);
        QCOMPARE(capture.errors(), unhandled.isEmpty() ? QStringList() : QStringList{unhandled});
        QCOMPARE(seen, stepId);
        QVERIFY(!iosStep);
        QVERIFY(services.launcher->checked.isEmpty()); // never the URL launcher off iOS
        // This return must stay ahead of the checks below, since front() on an empty container is
        // undefined behaviour.
        if (dir.isEmpty()) {
            QVERIFY(services.downloads->requests.empty());
            return;
        }
        QCOMPARE(services.downloads->requests.size(), size_t(1));
        const auto &request = services.downloads->requests.front();
        QCOMPARE(request.url, url);
        QCOMPARE(request.dir, dir);
        QCOMPARE(request.fileName, QStringLiteral("tarn_pcbanner.apk")); // the URL's name
        QVERIFY(request.showNotification);
        QVERIFY(request.openFromNotification);
    }

    // The saved name is the URL's own, made safe; "app.apk" only when it names nothing usable.
    void savedFileNames_data()
    {
        // Qt Test stores a plain string literal streamed into a row as a QString decoded from
        // UTF-8, which is what lets it match a QString column, ideographs included.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        const QString longStem(250, QLatin1Char('x'));
        QTest::newRow("plain") << "http://f.test/tarn/tarn-11.3.0-rc.apk"
                               << "tarn-11.3.0-rc.apk";
        QTest::newRow("query and fragment") << "http://f.test/a/b.ipa?token=1#x"
                                            << "b.ipa";
        // The escapes are decoded before saving: %20 becomes a space and the two groups of three
        // bytes become the two ideographs.
        QTest::newRow("percent-encoded") << "http://f.test/Tarn%20%E8%82%A1%E7%A5%A8%201.0.apk"
                                         << "Tarn 股票 1.0.apk";
        // Decoding has to come before the last segment is taken. Here it gives "../../etc/passwd"
        // and so "passwd"; splitting first would leave the slashes in the name and let it point
        // outside the download directory.
        QTest::newRow("encoded slash") << "http://f.test/x/..%2F..%2Fetc%2Fpasswd"
                                       << "passwd";
        // A backslash is replaced, not treated as a separator, so the part before it is kept.
        QTest::newRow("backslash") << "http://f.test/a%5Cb.apk"
                                   << "a_b.apk";
        QTest::newRow("leading dots") << "http://f.test/..hidden.apk"
                                      << "hidden.apk";
        // The bytes 0D, 0A, 07 and 00 are dropped, not replaced; the letter after %0A is an
        // ordinary b, which leaves "ab.apk".
        QTest::newRow("control characters") << "http://f.test/a%0D%0Ab%07%00.apk"
                                            << "ab.apk";
        // %E2%80%AE is U+202E, which reverses the display of what follows: "kpa.exe" would be
        // shown as "exe.apk", so the name would look like a package.
        QTest::newRow("right-to-left override") << "http://f.test/evil%E2%80%AEkpa.exe"
                                                << "evilkpa.exe";
        // Stripping the leading dots leaves nothing here, so the default name is used.
        QTest::newRow("dots only") << "http://f.test/.."
                                   << "app.apk";
        QTest::newRow("trailing slash") << "http://f.test/builds/"
                                        << "app.apk";
        QTest::newRow("no path") << "http://f.test"
                                 << "app.apk";
        QTest::newRow("empty") << ""
                               << "app.apk";
        // The limit is 200 bytes for the whole name. Stem and extension come to 254, so the stem
        // is cut to 196 and the four bytes of ".apk" are kept.
        QTest::newRow("long, extension kept")
            << QStringLiteral("http://f.test/") + longStem + QStringLiteral(".apk")
            << QString(196, QLatin1Char('x')) + QStringLiteral(".apk");
        // Each of these characters takes three bytes in UTF-8. Of the 200 bytes, 196 are left
        // beside ".ipa", which hold 65 whole characters (195 bytes); the name ends up at 199 bytes
        // because a 66th would be split.
        QTest::newRow("long multibyte, cut between characters")
            << QStringLiteral("http://f.test/") + QString(100, QChar(0x80A1)) +
                   QStringLiteral(".ipa")
            << QString(65, QChar(0x80A1)) + QStringLiteral(".ipa");
    }
    void savedFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(savedFileName(url), name);
        // Measured in UTF-8 bytes, since QString::size() counts UTF-16 units and would report just
        // 69 for the multibyte row.
        QVERIFY(savedFileName(url).toUtf8().size() <= 200);
    }

    // The notification names the build: product line, environment, version.
    void buildLabels()
    {
        AppArguments r;
        r.packageType = QStringLiteral("tarn");
        r.packageName = QStringLiteral("RC");
        r.version = QStringLiteral("11.3.0");
        QCOMPARE(buildLabel(r),
                 titleName(QStringLiteral("tarn")).value() + QStringLiteral(" RC 11.3.0"));
        // The build number tells it from the other 11.3.0 builds, as the card does.
        r.buildNumber = QStringLiteral("3121");
        QCOMPARE(buildLabel(r),
                 titleName(QStringLiteral("tarn")).value() + QStringLiteral(" RC 11.3.0 (3121)"));
        // With version and build number both absent, their separators must go too, leaving no
        // trailing space. A product line without a title is shown by its raw packageType.
        r.buildNumber.reset();
        r.packageType = QStringLiteral("unknown");
        r.version.reset();
        QCOMPARE(buildLabel(r), QStringLiteral("unknown RC"));
    }

    // Nothing merges repeated presses: each one enqueues its own request under the same file name,
    // and the step of the later one overwrites taskId. Dereferencing the id is valid here because
    // the fake is not told to refuse.
    void twoPressesKeepTheLastTaskId()
    {
        TestServices services;
        QObject view;
        QString taskId;
        DownloadSteps steps{nullptr, [&](const auto &id) { taskId = *id; }, true, nullptr};
        downloadAction(services.desktop(), record(QStringLiteral("http://f.test/a.apk")), &view,
                       steps);
        downloadAction(services.desktop(), record(QStringLiteral("http://f.test/a.apk")), &view,
                       steps);
        QCOMPARE(services.downloads->requests.size(), size_t(2));
        QCOMPARE(services.downloads->requests[1].fileName, QStringLiteral("a.apk"));
        QCOMPARE(taskId, QStringLiteral("task-2"));
    }

    // The view goes while the action waits: its lines are still written, its step never runs.
    void stepsCheckTheViewStillExists_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::newRow("download") << false;
        QTest::newRow("install link") << true;
    }
    void stepsCheckTheViewStillExists()
    {
        QFETCH(bool, ios);
        TestServices services;
        services.setPlatform(false, ios);
        // The test keeps its own shared pointers so that it can still reach pending after the
        // doubles have been handed to the services.
        auto downloads = std::make_shared<DeferredDownloadManager>();
        auto launcher = std::make_shared<DeferredUrlLauncher>();
        // The doubles have to be in place before downloadAction() is called, or the usual fakes
        // would answer at once and leave no time in which to delete the view.
        services.rebuild([&](DesktopServices &s) {
            s.downloads = downloads;
            s.launcher = launcher;
        });
        console::Capture capture;
        auto *view = new QObject;
        bool stepRan = false;
        downloadAction(services.desktop(), record(QStringLiteral("http://f.test/a.apk")), view,
                       {[&] { stepRan = true; }, [&](auto) { stepRan = true; }, true, nullptr});
        // The order matters: the action has started, its answer is held back, and the view goes
        // before pending() delivers it.
        delete view;
        if (ios) {
            // Calling an empty std::function throws, so this first makes sure that the action got
            // as far as asking.
            QVERIFY(launcher->pending);
            launcher->pending();
            // The launch itself does not depend on the view; only the step after it does.
            QCOMPARE(launcher->launched.size(), 1);
            QCOMPARE(capture.lines(), QStringList());
        } else {
            QVERIFY(downloads->pending);
            downloads->pending();
            QCOMPARE(capture.lines(),
                     (QStringList{services.paths->documents, QStringLiteral("task-1")}));
        }
        QVERIFY(!stepRan);
        QCOMPARE(capture.errors(), QStringList());
    }

    void simulatedProgressRuns102Times()
    {
        TestServices services(true);
        QObject view;
        QList<int> values;
        iosFakeDownloading(*services.desktop().scheduler, &view, [&](int v) { values << v; });
        QCOMPARE(values, QList<int>()); // returns at once
        // One millisecond short of the first tick, which comes at 50 ms.
        services.clock->advance(49);
        QCOMPARE(values, QList<int>());
        // Each advance now crosses exactly one tick, the first at 99 ms for the tick due at 50.
        // After 101 of them the clock stands at 5099 ms, and the ticks from 50 to 5050 have run.
        for (int i = 0; i < 101; ++i)
            services.clock->advance(50);
        QList<int> expected;
        for (int i = 1; i <= 101; ++i)
            expected << i;
        // The closing 0 comes in the same tick as 101: 101 ticks give 102 values.
        expected << 0;
        QCOMPARE(values, expected);
        QCOMPARE(services.clock->now(), 49 + 101 * 50);
        QCOMPARE(services.clock->pendingCount(), 0); // cancelled
        services.clock->advance(1000);
        QCOMPARE(values.size(), 102);
    }

    // Values start at 1 and rise by one, so closing the view at value n leaves n calls and n as
    // the last value. The second row closes it inside the final tick, between 101 and the 0 that
    // would follow.
    void simulatedProgressStopsWithItsView_data()
    {
        QTest::addColumn<int>("closeAt");
        QTest::addColumn<int>("lastValue");
        QTest::addColumn<int>("calls");
        QTest::newRow("closed at 30") << 30 << 30 << 30;
        QTest::newRow("closed by the value 101") << 101 << 101 << 101; // no 0 after it
    }
    void simulatedProgressStopsWithItsView()
    {
        QFETCH(int, closeAt);
        QFETCH(int, lastValue);
        QFETCH(int, calls);
        TestServices services(true);
        // QPointer turns null when the object is deleted, so the callback can both delete the view
        // and notice a call that comes after.
        QPointer<QObject> view = new QObject;
        QList<int> values;
        iosFakeDownloading(*services.desktop().scheduler, view, [&](int v) {
            // On failure QVERIFY returns from this lambda only. The test is marked as failed, but
            // the function around it carries on.
            QVERIFY(view); // never called for a closed view
            values << v;
            if (v == closeAt)
                delete view;
        });
        // 10000 ms is well past the 5050 a full run takes, so a timer that outlived the view would
        // show up as extra calls.
        services.clock->advance(200 * 50);
        QCOMPARE(values.size(), calls);
        QCOMPARE(values.last(), lastValue);
        QCOMPARE(services.clock->pendingCount(), 0);
    }

    // Every status is published on the bus, but only the completed one also opens the download.
    void downloadCallbackPublishesThenOpens_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("progress");
        QTest::addColumn<bool>("opens");
        QTest::newRow("enqueued") << 1 << 0 << false;
        QTest::newRow("running") << 2 << 40 << false;
        QTest::newRow("complete") << 3 << 100 << true;
        QTest::newRow("failed") << 4 << 40 << false;
    }
    void downloadCallbackPublishesThenOpens()
    {
        QFETCH(int, status);
        QFETCH(int, progress);
        QFETCH(bool, opens);
        TestServices services;
        registerDownloadCallback(services.desktop(), services.context().bus());
        std::vector<DownloadEvent> events;
        QStringList openedWhenDelivered;
        // This has to be the same bus as the one given to registerDownloadCallback() above, or no
        // event would arrive. sub is declared after the locals its lambda refers to, so it is
        // destroyed before them.
        auto sub = orvo::test::context().bus().on<DownloadEvent>([&](const DownloadEvent &e) {
            events.push_back(e);
            // A copy taken at delivery: compared with the final list below, it shows that a
            // completed download had already been opened when the subscriber heard of it.
            openedWhenDelivered = services.downloads->opened;
        });
        services.downloads->report(QStringLiteral("task-9"), status, progress);
        // Checked straight after report(), without waiting: the opening is done within that call.
        // The event may need a turn of the event loop, hence QTRY_COMPARE for it.
        QCOMPARE(services.downloads->opened,
                 opens ? QStringList{QStringLiteral("task-9")} : QStringList());
        QTRY_COMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].downloadID, QStringLiteral("task-9"));
        QCOMPARE(events[0].downloadProgress, progress);
        QCOMPARE(events[0].status, status);
        QCOMPARE(openedWhenDelivered, services.downloads->opened);
    }

    // The file's name comes from the catalogue's URL: only the package kinds this program
    // installs are handed to the desktop when a download completes; anything else opens
    // nothing, not even its folder (a window per build).
    void onlyPackagesAreOpenedWhenComplete_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("opens");
        QTest::newRow("apk") << QStringLiteral("/d/tarn.apk") << true;
        QTest::newRow("ipa, any case") << QStringLiteral("/d/tarn.IPA") << true;
        QTest::newRow("jar") << QStringLiteral("/d/tarn.jar") << false;
        QTest::newRow("html") << QStringLiteral("/d/index.html") << false;
        QTest::newRow("desktop entry") << QStringLiteral("/d/run.desktop") << false;
        // The end of the name decides: "tarn.apk.sh" contains ".apk" but is a shell script, so
        // searching for the text anywhere would let it through.
        QTest::newRow("apk in the middle") << QStringLiteral("/d/tarn.apk.sh") << false;
    }
    void onlyPackagesAreOpenedWhenComplete()
    {
        QFETCH(QString, file);
        QFETCH(bool, opens);
        TestServices services;
        registerDownloadCallback(services.desktop(), services.context().bus());
        // The file has to be known to the fake before report(), because the decision to open is
        // made during that call.
        services.downloads->files.insert(QStringLiteral("task-9"), file);
        services.downloads->report(QStringLiteral("task-9"), 3, 100);
        QCOMPARE(services.downloads->opened,
                 opens ? QStringList{QStringLiteral("task-9")} : QStringList());
        QVERIFY(services.downloads->shownInFolder.isEmpty());
    }
};

// Runs under a QCoreApplication, without a display; that still provides the event loop which
// QTRY_COMPARE spins.
QTEST_GUILESS_MAIN(TestLib)
#include "tst_lib.moc"
