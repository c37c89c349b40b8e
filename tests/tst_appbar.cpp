/*
 * Checks what the collapsing header computes from its inputs: layout figures, texts, image paths,
 * the scroll value it publishes and the search it opens. Tests that need a laid-out bar get one
 * from header(), which sets the inputs and then completes the element, and read the results back
 * from its properties. The services behind the bus and the search are created once and shared by
 * the whole run. Bus events are queued, so a test that collects them has to let the event loop run
 * before it looks.
 */
#include "components/appBar.h"
#include "eventBus/home.h"
#include "pages/searchPage.h"
#include "support/fakes.h"
#include "util/bezier.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace orvo;

namespace {

// Sets the inputs between classBegin() and componentComplete(), as the QML engine does, so that
// four setters end in one layout. everyLayoutPublishesOnce() relies on this: it expects a single
// 1.0 from the construction.
std::unique_ptr<SliverAppBarDelegate> header(const QString &key, const QString &title,
                                             const QString &env, double shrink)
{
    auto bar = std::make_unique<SliverAppBarDelegate>();
    bar->classBegin();
    bar->setProductKey(key);
    bar->setProductTitle(title);
    bar->setEnvironment(env);
    bar->setShrinkOffset(shrink);
    bar->componentComplete();
    return bar;
}

} // namespace

class TestAppBar : public QObject
{
    Q_OBJECT

    // The header publishes on the bus of the app's context.
    std::unique_ptr<orvo::test::TestServices> m_services;

private Q_SLOTS:
    void initTestCase() { m_services = std::make_unique<orvo::test::TestServices>(); }
    void cleanupTestCase() { m_services.reset(); }
    // The header gives up 40 of its 150 units, so v = 1 - shrink / 40, held within 0 and 1, and
    // the other figures follow from it. At 20, v is 0.5, the height 150 - 20 = 130 and the title
    // row's top 20 + 30 * 0.5 = 35.
    void layerTable_data()
    {
        QTest::addColumn<double>("shrink");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("logoTop");
        QTest::addColumn<double>("rowTop");
        QTest::addColumn<double>("compact");
        QTest::addColumn<bool>("background");
        QTest::newRow("expanded") << 0.0 << 150.0 << 1.0 << 40.0 << 50.0 << 0.0 << false;
        // The big logo's top is 50 * ease(v) - 10, running from 40 down to -10; the long constant
        // is ease(0.5). The compact bar's opacity is easeInQuint(1 - v), so it stays faint until
        // late in the collapse.
        QTest::newRow("half") << 20.0 << 130.0 << 0.5 << 50 * 0.802403387584857 - 10 << 35.0
                              << 0.05494738896333487 << false;
        // Here v = 1 - 39.9 / 40 = 0.0025. The background must still be hidden: it switches on at
        // the full 40 of the next row, not when the fade is nearly over.
        QTest::newRow("almost") << 39.9 << 110.1 << 0.0025
                                << 50 * curves::ease().transform(0.0025) - 10 << 20.075
                                << curves::easeInQuint().transform(0.9975) << false;
        QTest::newRow("collapsed") << 40.0 << 110.0 << 0.0 << -10.0 << 20.0 << 1.0 << true;
        QTest::newRow("beyond") << 400.0 << 110.0 << 0.0 << -10.0 << 20.0 << 1.0 << true;
    }
    void layerTable()
    {
        QFETCH(double, shrink);
        QFETCH(double, h);
        QFETCH(double, v);
        QFETCH(double, logoTop);
        QFETCH(double, rowTop);
        QFETCH(double, compact);
        QFETCH(bool, background);
        auto bar = header(QStringLiteral("tarn"), QStringLiteral("Tarn股票"),
                          QStringLiteral("最新"), shrink);
        // The heights are far from zero, so a relative comparison works. The figures below can be
        // exactly 0, where qFuzzyCompare() accepts nothing but an exact match, hence the absolute
        // tolerances.
        QVERIFY(qFuzzyCompare(bar->height(), h));
        QVERIFY(qAbs(bar->expansion() - v) < 1e-12);
        QVERIFY(qAbs(bar->bigLogoTop() - logoTop) < 1e-9);
        QVERIFY(qAbs(bar->titleRowTop() - rowTop) < 1e-9);
        QVERIFY(qAbs(bar->titleRowOpacity() - v) < 1e-12);
        QVERIFY(qAbs(bar->compactBarOpacity() - compact) < 1e-12);
        QCOMPARE(bar->backgroundVisible(), background);
        QCOMPARE(bar->minExtent(), 110.0);
        QCOMPARE(bar->maxExtent(), 150.0);
    }

    void halfwayMatchesTheRoundedFigures()
    {
        auto bar =
            header(QStringLiteral("tarn"), QStringLiteral("Tarn股票"), QStringLiteral("最新"), 20);
        QCOMPARE(qRound(bar->bigLogoTop() * 10), 301);         // about 30.1
        QCOMPARE(qRound(bar->compactBarOpacity() * 1000), 55); // about 0.055
    }

    void titleAndTile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("text");
        // The environment is appended to the title without a space, except 最新, which is left out.
        QTest::newRow("latest") << "tarn"
                                << "Tarn股票"
                                << "最新"
                                << "Tarn股票";
        QTest::newRow("rc") << "tarn"
                            << "Tarn股票"
                            << "RC"
                            << "Tarn股票RC";
        QTest::newRow("feature") << "mirel"
                                 << "Mirel基金"
                                 << "Feature"
                                 << "Mirel基金Feature";
        QTest::newRow("quorra dev") << "quorra"
                                    << "Quorra"
                                    << "Dev"
                                    << "QuorraDev";
    }
    void titleAndTile()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, env);
        QFETCH(QString, text);
        auto bar = header(key, title, env, 0);
        QCOMPARE(bar->titleText(), text);
        const AppArgumentsPtr r = bar->tileRecord().record();
        // Ends the test before a null record is dereferenced. In the tile's record the environment
        // also fills packageName and the product key also fills bundleIdentifier, while the fields
        // tested for absence must be unset, not merely empty.
        QVERIFY(r);
        QCOMPARE(r->id, 0);
        QCOMPARE(r->tab, std::optional<QString>(key));
        QCOMPARE(r->env, std::optional<QString>(env));
        QCOMPARE(r->packageName, std::optional<QString>(env));
        QCOMPARE(r->bundleIdentifier, std::optional<QString>(key));
        QVERIFY(!r->downloadUrl && !r->version && !r->updateInfo && !r->createTime);
        QCOMPARE(bar->backgroundSource().toString(),
                 QStringLiteral("qrc:/assets/images/img_%1_bg.png").arg(key));
        QCOMPARE(bar->bigLogoSource().toString(),
                 QStringLiteral("qrc:/assets/images/img_%1_logo.png").arg(key));
    }

    // One BarScroll per layout, with the clamped value, also when it repeats.
    void everyLayoutPublishesOnce()
    {
        QList<double> seen;
        // Subscribed before the bar exists, so the layout in componentComplete() is counted too.
        // The handler writes to `seen` by reference, so `seen` is declared first and outlives
        // `sub`.
        auto sub = orvo::test::context().bus().on<BarScroll>(
            [&](const BarScroll &e) { seen << e.animationVal; });
        auto bar =
            header(QStringLiteral("tarn"), QStringLiteral("Tarn股票"), QStringLiteral("最新"), 0);
        bar->setShrinkOffset(20);
        bar->setShrinkOffset(60);
        bar->setShrinkOffset(80);                  // same v as before: published again
        bar->setEnvironment(QStringLiteral("RC")); // a rebuild lays out again
        bar->setShrinkOffset(-30);                 // overscroll at the top: clamped to 1
        QVERIFY(seen.isEmpty());                   // nothing delivered inside the layout
        // In order: construction 1.0, 1 - 20 / 40 = 0.5, then 0.0 for 60, for 80 and for the new
        // environment, and 1.0 for -30.
        QTRY_COMPARE(seen, (QList<double>{1.0, 0.5, 0.0, 0.0, 0.0, 1.0}));
        QCOMPARE(bar->height(), 150.0);
    }

    void scrollAnimationValueClampsAndPublishes_data()
    {
        QTest::addColumn<double>("shrink");
        QTest::addColumn<double>("v");
        QTest::newRow("0") << 0.0 << 1.0;
        QTest::newRow("10") << 10.0 << 0.75;
        QTest::newRow("40") << 40.0 << 0.0;
        QTest::newRow("-5") << -5.0 << 1.0;
        QTest::newRow("1000") << 1000.0 << 0.0;
    }
    void scrollAnimationValueClampsAndPublishes()
    {
        QFETCH(double, shrink);
        QFETCH(double, v);
        SliverAppBarDelegate bar; // never completed: no layout of its own
        QList<double> seen;
        auto sub = orvo::test::context().bus().on<BarScroll>(
            [&](const BarScroll &e) { seen << e.animationVal; });
        QCOMPARE(bar.scrollAnimationValue(shrink), v);
        // A single value: the call publishes once itself, and no layout adds another.
        QTRY_COMPARE(seen, QList<double>{v});
    }

    void helpTextIsExact()
    {
        QCOMPARE(SliverAppBarDelegate::helpHeading(), QStringLiteral("说明"));
        const QString text = SliverAppBarDelegate::helpText();
        const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 6);
        QCOMPARE(paragraphs[3],
                 QStringLiteral(
                     "Test：在回归测试阶段，进行全量回归的包，基于 RC 通过打 tag 指定轮次。"));
        QCOMPARE(paragraphs[5],
                 QStringLiteral("Dev：iOS 特有的包，采用 Adhoc 证书打包，常用于推送。"));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        // Three line feeds in a row would still split into the right number of paragraphs, with
        // one of them starting on a stray line feed, so the count above cannot catch it.
        QVERIFY(!text.contains(QStringLiteral("\n\n\n")));
    }

    void searchCarriesTheProductKeyAndAnEmptyTab()
    {
        // An earlier search's values, which only a request giving both replaces.
        SearchPage(QStringLiteral("tarn"), QStringLiteral("RC"));
        QSignalSpy opened(&orvo::test::context().search(), &Search::openRequested);
        auto bar = header(QStringLiteral("pellow"), QStringLiteral("Pellow证券"),
                          QStringLiteral("Test"), 0);
        bar->openSearch();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toUrl(), orvo::test::context().search().pageUrl());
        // The swap: the product key travels as `env` and lands in searchTab.
        QCOMPARE(searchTab(), QStringLiteral("pellow"));
        // A null and an empty QString compare equal, so this line alone would also pass for an
        // absent value; the next one tells them apart.
        QCOMPARE(searchEnv(), QString());
        QVERIFY(!searchEnv().isNull()); // present and empty, not absent
    }
};

QTEST_GUILESS_MAIN(TestAppBar)
#include "tst_appbar.moc"
