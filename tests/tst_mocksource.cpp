// The catalogue source: the mock page for every route, its 300 ms floor, overlapping calls.
#include "api/get.h"
#include "core/settings.h"
#include "support/fakes.h"
#include "support/records.h"

#include <QElapsedTimer>
#include <QTest>

using namespace orvo;

// Apart from latestTabRecords, the tests build a TestServices first and then reach the catalogue
// through test::context(). Passing true gives a clock that moves only when the test calls
// advance(), so delays can be checked to the millisecond without waiting.
class TestMockSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The desktop row expects the same address as the ios row, so in this table only the android
    // flag changes the link.
    void page_data()
    {
        QTest::addColumn<bool>("android");
        QTest::addColumn<bool>("ios");
        QTest::addColumn<QString>("url");
        QTest::newRow("android") << true << false
                                 << "http://files.test:8080/event/tarn_pcbanner.apk";
        QTest::newRow("ios") << false << true
                             << "http://builds.test/static/apps/com.tarn.ios.rc/20190802_144312/"
                                "tarn.ipa";
        QTest::newRow("desktop") << false << false
                                 << "http://builds.test/static/apps/com.tarn.ios.rc/"
                                    "20190802_144312/tarn.ipa";
    }

    void page()
    {
        QFETCH(bool, android);
        QFETCH(bool, ios);
        QFETCH(QString, url);
        test::TestServices services(true);
        services.setPlatform(android, ios);
        Settings settings;
        settings.fileServerHost = QStringLiteral("files.test:8080");
        settings.buildServerHost = QStringLiteral("builds.test");
        // The source takes the scheduler and the platform query from the services, so advance()
        // drives its delay and setPlatform() decides the link. It has to be installed before
        // getDataList is handed test::context().catalogue().
        services.setCatalogueSource(std::make_shared<MockCatalogueSource>(
            services.desktop().scheduler, services.desktop().osQuery, settings));

        // Stays empty until the callback runs, which tells "not answered yet" apart from an answer
        // that failed.
        std::optional<Result<AppListPtr>> got;
        getDataList(
            *test::context().catalogue(), QStringLiteral("tarn"), QStringLiteral("RC"),
            QStringLiteral("ignored"), [&](const Result<AppListPtr> &r) { got = r; }, 2);
        // Pins the delay from both sides: nothing at 299 ms, the answer at exactly 300 ms.
        services.clock->advance(299);
        QVERIFY(!got);
        services.clock->advance(1);
        QVERIFY(got && got->ok());

        const AppList &page = *got->value();
        QCOMPARE(page.total, 100);
        QCOMPARE(page.page, 1); // whatever page was asked for
        QVERIFY(!page.message);
        QCOMPARE(page.list.size(), size_t(10));
        for (int i = 0; i < 10; ++i) {
            const AppArguments &r = *page.list[size_t(i)];
            // For i = 3 the version is "11.3 tarn RC" and the id below is 23.
            const QString version = QStringLiteral("11.%1 tarn RC").arg(i);
            // The whole record is compared at once, so a wrong value in another field fails too.
            // The updateInfo is copied from the record under test and therefore matches here by
            // construction. The group is "android" in the ios and desktop rows as well.
            QCOMPARE(r, test::Record(QStringLiteral("tarn"), QStringLiteral("RC"))
                            .id(20 + i) // page 2's own ids
                            .downloadUrl(url)
                            .version(version)
                            .buildName(version)
                            .groupName(QStringLiteral("android"))
                            .createTime(QStringLiteral("2019-07-16T09:52:40.000Z"))
                            .updateInfo(r.updateInfo) // its lines are checked below
                            .value());
            const QStringList lines = r.updateInfo->split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 6); // five lines, each ending in a line feed
            QVERIFY(lines.last().isEmpty());
            QVERIFY(lines[0].startsWith(QStringLiteral("- (")));
            QVERIFY(lines[0].endsWith(QStringLiteral(") add fastlane")));
            QVERIFY(lines[4].endsWith(QStringLiteral(") Bug fixed FB-5523")));
            const QString author1 = lines[0].section(QLatin1Char(')'), 0, 0);
            const QString author2 = lines[2].section(QLatin1Char(')'), 0, 0);
            QCOMPARE(lines[1].section(QLatin1Char(')'), 0, 0), author1);
            QCOMPARE(lines[3].section(QLatin1Char(')'), 0, 0), author2);
            QVERIFY(author1 != author2);
        }
    }

    void latestTabRecords()
    {
        const AppListPtr page = mockPage(QStringLiteral("mirel"), QStringLiteral("最新"));
        for (const auto &r : page->list) {
            QCOMPARE(r->packageName, QStringLiteral("最新"));
            QVERIFY(r->version->endsWith(QStringLiteral(" 最新")));
        }
    }

    void neverSoonerThan300msOnTheEventLoopClock()
    {
        test::TestServices services; // real precise timers
        QElapsedTimer clock;
        // Started before the request, so the measured time cannot come out shorter than the real
        // delay.
        clock.start();
        qint64 at = -1;
        getDataList(*test::context().catalogue(), QStringLiteral("tarn"), QStringLiteral("最新"),
                    std::nullopt, [&](const Result<AppListPtr> &) { at = clock.elapsed(); });
        QCOMPARE(at, -1); // returns at once
        QTRY_VERIFY(at >= 0);
        QVERIFY2(at >= 300, qPrintable(QString::number(at)));
    }

    void overlappingCallsCompleteIndependentlyInTimerOrder()
    {
        test::TestServices services(true);
        QStringList done;
        const auto call = [&](const QString &env) {
            // env is captured by value because the callback runs long after call() has returned
            // and its argument is gone. Each entry pairs the environment asked for with the one in
            // the first record, so mixed-up answers would read "RC:Dev".
            getDataList(*test::context().catalogue(), QStringLiteral("pellow"), env, std::nullopt,
                        [&done, env](const Result<AppListPtr> &r) {
                            done << env + QLatin1Char(':') + *r.value()->list.front()->env;
                        });
        };
        // RC starts at 0 and is due at 300; Dev starts at 100 and is due at 400. The steps below
        // stop at 299, 300 and 400.
        call(QStringLiteral("RC"));
        services.clock->advance(100);
        call(QStringLiteral("Dev"));
        services.clock->advance(199);
        QVERIFY(done.isEmpty());
        services.clock->advance(1);
        QCOMPARE(done, QStringList{QStringLiteral("RC:RC")});
        services.clock->advance(100);
        QCOMPARE(done, (QStringList{QStringLiteral("RC:RC"), QStringLiteral("Dev:Dev")}));
    }

    void aReplacementSourceServesEveryCaller()
    {
        struct FailingSource : CatalogueSource
        {
            void fetch(const QString &, const QString &, const OptText &, qint64,
                       Callback<AppListPtr> done) override
            {
                // Answers inside fetch() itself, which is why the test can check the error right
                // after the call without running an event loop.
                done(Result<AppListPtr>::failure(QStringLiteral("offline")));
            }
        };
        test::TestServices services;
        services.setCatalogueSource(std::make_shared<FailingSource>());
        QString error;
        getDataList(*test::context().catalogue(), QStringLiteral("tarn"), QStringLiteral("RC"),
                    std::nullopt, [&](const Result<AppListPtr> &r) { error = r.error(); });
        QCOMPARE(error, QStringLiteral("offline"));
    }
};

QTEST_GUILESS_MAIN(TestMockSource)
#include "tst_mocksource.moc"
