/*
 * Drives a six-page tab controller, first on its own and then inside the screen state that owns
 * one. In the controller tests the test plays the view: it records what scrollRequested asks for
 * and answers with viewMoved and scrollFinished. The screen tests create the test services first,
 * then a state through makeState, and reach it by direct calls, bus events or download reports.
 * Bus events arrive only once the event loop runs, so their effects are awaited with the QTRY
 * macros.
 */
#include "core/console.h"
#include "eventBus/home.h"
#include "pages/homeScaffold.h"
#include "support/fakes.h"
#include "util/args.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace orvo;

namespace {

// A state made the way QML makes it.
std::unique_ptr<HomeScaffoldState> makeState()
{
    auto state = std::make_unique<HomeScaffoldState>();
    // QML assigns properties between these two calls, so the window size is already set when
    // componentComplete runs.
    state->classBegin();
    state->setWindowSize(QSizeF(420, 780));
    state->componentComplete();
    return state;
}

// One flag per page in page order, so comparing the whole list also pins the number of pages.
QList<bool> live(const TabController &c)
{
    QList<bool> result;
    for (int i = 0; i < c.length(); ++i)
        result << c.isLive(i);
    return result;
}

// Ascending page numbers; comparing with a one-element list proves that no other page is live.
QList<int> liveIndexes(const TabController &c)
{
    QList<int> result;
    for (int i = 0; i < c.length(); ++i) {
        if (c.isLive(i))
            result << i;
    }
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once per row.
// Controllers and states are locals of the slots, so no row inherits the tab or scroll position of
// the one before.
class TestHomeScaffold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the tab controller, without a view: the view follows scrollRequested ---

    // Moving to a tab further away never brings a page in between into existence: the view
    // slides from the current page straight to the target.
    void aMoveCreatesOnlyTheTarget_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("0 to 3") << 0 << 3;
        QTest::newRow("0 to 1") << 0 << 1;
        QTest::newRow("5 to 0") << 5 << 0;
        QTest::newRow("4 to 2") << 4 << 2;
    }
    void aMoveCreatesOnlyTheTarget()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        TabController c;
        double viewAt = 0;
        QList<QPair<double, bool>> requests;
        // Stands in for the view. A request without animation is a jump, obeyed at once by
        // reporting the new position while the signal is still being emitted. An animated request
        // is only recorded, because the test plays its steps itself.
        connect(&c, &TabController::scrollRequested, this, [&](double p, bool animated) {
            requests << qMakePair(p, animated);
            if (!animated) {
                viewAt = p;
                c.viewMoved(p);
            }
        });
        if (from != 0) { // get there first
            c.animateTo(from);
            // The end comes from the request and not from the page number: during a move the
            // target may lie somewhere other than its own place.
            c.viewMoved(requests.last().first);
            c.scrollFinished();
            viewAt = from;
        }
        QCOMPARE(liveIndexes(c), QList<int>{from});
        requests.clear();

        // Gathers the pages seen live at each change, so a page that exists only briefly in
        // mid-slide is caught too; the check after the move would miss it.
        QSet<int> everLive;
        connect(&c, &TabController::livePagesChanged, this, [&] {
            for (int i : liveIndexes(c))
                everLive.insert(i);
        });
        c.animateTo(to);
        QCOMPARE(c.index(), to);
        QVERIFY(c.indexIsChanging());
        QCOMPARE(requests.last().second, true);
        // The animation: the view slides from where it is to the target in small steps.
        const double start = viewAt, end = requests.last().first;
        // The slide is one page long however far apart the indexes are: from 0 to 3 the end lies
        // 1.0 from the start, not 3.0. The start is read after animateTo, since a jump requested
        // during that call would already have moved viewAt.
        QCOMPARE(std::abs(end - start), 1.0);
        for (int step = 1; step <= 10; ++step)
            c.viewMoved(start + (end - start) * step / 10.0);
        c.scrollFinished();
        QVERIFY(!c.indexIsChanging());
        QCOMPARE(liveIndexes(c), QList<int>{to});
        // The page being left is rightly live while it slides out, so it is taken out before the
        // comparison.
        everLive.remove(from);
        QCOMPARE(everLive, QSet<int>{to});
        // Afterwards the pages lie in their order again, the view on the target's own place.
        for (const QVariant &w : c.slotWidths())
            QCOMPARE(w.toDouble(), 1.0);
        // For 0 to 3 the slide covered only 1.0, yet the last request must name 3.0, the position
        // that matches the restored order.
        QCOMPARE(requests.last().first, double(to));
    }

    void outOfRangeAndSameIndexAreIgnored_data()
    {
        QTest::addColumn<int>("target");
        // Valid indexes are 0 to 5, so -1 and 6 are the nearest values outside on either side, and
        // 0 is where a new controller starts.
        QTest::newRow("-1") << -1;
        QTest::newRow("6") << 6;
        QTest::newRow("current") << 0;
    }
    void outOfRangeAndSameIndexAreIgnored()
    {
        QFETCH(int, target);
        TabController c;
        QSignalSpy index(&c, &TabController::indexChanged);
        QSignalSpy scroll(&c, &TabController::scrollRequested);
        c.animateTo(target);
        QCOMPARE(c.index(), 0);
        QCOMPARE(index.count(), 0);
        QCOMPARE(scroll.count(), 0);
    }

    void releaseSettles_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<int>("page");
        // A slow release goes to the nearest page: 0.3 returns to 0 and 0.6 goes on to 1. With a
        // fling the direction decides instead: 0.2 moves on to 1, and 2.8 flung left lands on 2
        // although 3 is nearer. At either end the result stays within 0 to 5.
        QTest::newRow("slow, short") << 0.3 << 0.0 << 0;
        QTest::newRow("slow, past half") << 0.6 << 0.1 << 1;
        QTest::newRow("fling right") << 0.2 << 2.0 << 1;
        QTest::newRow("fling left") << 2.8 << -2.0 << 2;
        QTest::newRow("fling past the end") << 5.0 << 3.0 << 5;
        QTest::newRow("fling before the start") << 0.0 << -3.0 << 0;
    }
    void releaseSettles()
    {
        QFETCH(double, position);
        QFETCH(double, velocity);
        QFETCH(int, page);
        TabController c;
        QSignalSpy scroll(&c, &TabController::scrollRequested);
        c.dragEnded(position, velocity);
        QCOMPARE(c.index(), page);
        // A request must come even when the index does not change: a view let go at 0.3 has to be
        // sent back to 0.
        QCOMPARE(scroll.last().at(0).toDouble(), double(page));
    }

    void tabBarRevealsATabWithTheLeastMove_data()
    {
        // A 100-wide view over a 400-wide bar, scrolled to 120.
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("offset");
        // The view shows 120 to 220. A tab from 150 to 190 fits, so the offset stays; one from 200
        // to 240 needs 240 - 100 = 140.
        QTest::newRow("in sight: stays") << 150.0 << 40.0 << 120.0;
        QTest::newRow("partly right: its end at the edge") << 200.0 << 40.0 << 140.0;
        QTest::newRow("left of the view: its start at the edge") << 20.0 << 40.0 << 20.0;
        // Aligning the end of this tab would give 350 - 100 = 250 and hide its first 50, so the
        // start wins.
        QTest::newRow("wider than the view: its start") << 200.0 << 150.0 << 200.0;
        QTest::newRow("the last: no further than the bar's end") << 360.0 << 40.0 << 300.0;
    }
    void tabBarRevealsATabWithTheLeastMove()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, offset);
        TabController c;
        // The arguments after the tab's start and width are the view's width, the current offset
        // and the bar's full width.
        QCOMPARE(c.tabBarOffset(x, width, 100, 120, 400), offset);
        // A bar narrower than its view never scrolls.
        QCOMPARE(c.tabBarOffset(x, width, 500, 0, 400), 0.0);
    }

    void livePagesFollowTheView()
    {
        TabController c;
        c.viewMoved(0.5); // half of page 0 and half of page 1 in view
        QCOMPARE(live(c), (QList<bool>{true, true, false, false, false, false}));
        // At exactly 1.0 page 0 has left the view and page 2 merely touches its edge, so neither
        // counts as live.
        c.viewMoved(1.0);
        QCOMPARE(live(c), (QList<bool>{false, true, false, false, false, false}));
    }

    // --- the screen state ---

    void creationWritesItsLinesInOrder()
    {
        // Declared before the state so that it outlives it: locals are destroyed in reverse order.
        test::TestServices services;
        // Must exist before makeState, or the lines written during creation would be missed.
        console::Capture capture;
        auto state = makeState();
        QCOMPARE(capture.lines(),
                 (QStringList{QStringLiteral("init"), QStringLiteral("didChangeDependencies")}));
        QCOMPARE(state->productKey(), QStringLiteral("tarn"));
        QCOMPARE(state->productTitle(), QStringLiteral("Tarn股票"));
        QCOMPARE(state->environment(), QStringLiteral("最新"));
        QCOMPARE(state->backgroundTop(), 0.0);
        QCOMPARE(state->title(), QString());
        state->setWindowSize(QSizeF(500, 780));
        state->setWindowSize(QSizeF(500, 780)); // no change, no line
        // One line comes from creation and one from the change of width from 420 to 500; the
        // repeated size adds none.
        QCOMPARE(capture.lines().count(QStringLiteral("didChangeDependencies")), 2);
        QVERIFY(services.downloads->callback); // the download callback is registered
    }

    void barScrollMovesTheBackground_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("top");
        // The top runs linearly from -80 to 0, so 0.5 gives 80 * (0.5 - 1) = -40.
        QTest::newRow("collapsed") << 0.0 << -80.0;
        QTest::newRow("half") << 0.5 << -40.0;
        QTest::newRow("expanded") << 1.0 << 0.0;
    }
    void barScrollMovesTheBackground()
    {
        QFETCH(double, v);
        QFETCH(double, top);
        test::TestServices services;
        auto state = makeState();
        QSignalSpy moved(state.get(), &HomeScaffoldState::backgroundTopChanged);
        orvo::test::context().bus().fire(BarScroll{v});
        QTRY_COMPARE(state->backgroundTop(), top);
        // The header publishes the same value again on its next layout: no redraw follows.
        const int before = moved.count();
        orvo::test::context().bus().fire(BarScroll{v});
        orvo::test::context().bus().fire(BarScroll{v});
        // Lets the two queued events be delivered before counting; otherwise the count would be
        // unchanged simply because nothing had arrived yet.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(moved.count(), before);
    }

    void tappingAProductLinePublishesEveryTime()
    {
        test::TestServices services;
        auto state = makeState();
        QList<AppArguments> changes;
        auto sub = orvo::test::context().bus().on<AppArguments>(
            [&](const AppArguments &e) { changes << e; });
        // Leaves the first tab so that the environment differs from its initial value; the later
        // check then shows that a tap changes the product but not the tab.
        state->tabController()->animateTo(3);
        state->_onBottomNavigationBarTapped(2);
        QCOMPARE(state->productKey(), QStringLiteral("pellow"));
        QCOMPARE(state->productTitle(), QStringLiteral("Pellow证券"));
        QCOMPARE(state->currentIndex(), 2);
        QCOMPARE(state->environment(), QStringLiteral("Test")); // the tab stays
        QVERIFY(changes.isEmpty());                             // delivered later
        // Tapping the item that is already selected still publishes, unlike animateTo with the
        // current index. With 7 ignored, three taps give two events.
        state->_onBottomNavigationBarTapped(2);
        state->_onBottomNavigationBarTapped(7); // not an item: nothing
        QTRY_COMPARE(changes.size(), 2);
        for (const AppArguments &e : changes) {
            QCOMPARE(e.id, 0);
            QCOMPARE(e.tab, std::optional<QString>(QStringLiteral("pellow")));
            QCOMPARE(e.env, std::optional<QString>(QStringLiteral("")));
            QVERIFY(!e.packageName && !e.downloadUrl && !e.version);
        }
        const QVariantList items = state->barItems();
        QCOMPARE(items.size(), 5);
        // Only the selected item's icon carries the highlight suffix, so item 2 is compared with
        // item 0.
        QCOMPARE(items[2].toMap().value(QStringLiteral("icon")).toUrl().toString(),
                 QStringLiteral("qrc:/assets/images/icon_pellow_highlight@3x.png"));
        QCOMPARE(items[0].toMap().value(QStringLiteral("icon")).toUrl().toString(),
                 QStringLiteral("qrc:/assets/images/icon_tarn@3x.png"));
        QVERIFY(items[2].toMap().value(QStringLiteral("selected")).toBool());
    }

    void tabChangeEvents_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("environment");
        QTest::newRow("3") << 3 << "Test";
        QTest::newRow("5") << 5 << "Dev";
        // An ignored index leaves the first tab's environment in place.
        QTest::newRow("6 ignored") << 6 << "最新";
        QTest::newRow("-1 ignored") << -1 << "最新";
    }
    void tabChangeEvents()
    {
        QFETCH(int, tab);
        QFETCH(QString, environment);
        test::TestServices services;
        auto state = makeState();
        bool probed = false;
        // An ignored TabChange leaves no effect to wait for. The later SearchQuery serves as a
        // marker: once it arrives, the TabChange before it has been handled.
        auto probe = orvo::test::context().bus().on<SearchQuery>(
            [&](const SearchQuery &) { probed = true; });
        orvo::test::context().bus().fire(TabChange{tab});
        orvo::test::context().bus().fire(SearchQuery{}); // delivered after the TabChange
        QTRY_VERIFY(probed);
        // No view is attached to report the end of the scroll, so an accepted change is still in
        // progress here.
        QCOMPARE(state->tabController()->indexIsChanging(), tab >= 0 && tab <= 5); // animated
        QCOMPARE(state->environment(), environment);
    }

    void shrinkOffsetIsTheCurrentPagesClamped()
    {
        test::TestServices services;
        auto state = makeState();
        state->pageScrolled(0, 20);
        // The offset is kept within 0 to 40: 20 passes through, 300 becomes 40 and -15 becomes 0.
        QCOMPARE(state->shrinkOffset(), 20.0);
        state->pageScrolled(0, 300);
        QCOMPARE(state->shrinkOffset(), 40.0);
        state->pageScrolled(0, -15); // pulled down past the top
        QCOMPARE(state->shrinkOffset(), 0.0);
        state->pageScrolled(1, 25); // another page: not the header's business
        QCOMPARE(state->shrinkOffset(), 0.0);
        // The 25 reported for page 1 was remembered while page 0 was current. It applies as soon
        // as animateTo changes the index, without waiting for the slide to finish.
        state->tabController()->animateTo(1); // the new page's own offset
        QCOMPARE(state->shrinkOffset(), 25.0);
    }

    void downloadReportsBecomeEvents_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("opens");
        // Only status 3 opens the download, but each status yields one event, with the id and
        // progress passed on unchanged.
        QTest::newRow("running") << 2 << false;
        QTest::newRow("complete") << 3 << true;
        QTest::newRow("failed") << 4 << false;
    }
    void downloadReportsBecomeEvents()
    {
        QFETCH(int, status);
        QFETCH(bool, opens);
        test::TestServices services;
        auto state = makeState();
        QList<DownloadEvent> events;
        auto sub = orvo::test::context().bus().on<DownloadEvent>(
            [&](const DownloadEvent &e) { events << e; });
        services.downloads->report(QStringLiteral("task-7"), status, 100);
        // Checked without waiting, because the file is opened during the report itself; the event
        // goes over the bus and has to be awaited.
        QCOMPARE(services.downloads->opened,
                 opens ? QStringList{QStringLiteral("task-7")} : QStringList{});
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events[0].downloadID, QStringLiteral("task-7"));
        QCOMPARE(events[0].downloadProgress, 100);
    }
};

// Supplies main with an application object, which the event loop needs. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestHomeScaffold)
#include "tst_homescaffold.moc"
