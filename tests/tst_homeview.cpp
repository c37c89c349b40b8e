/*
 * Drives the whole home screen in a window and checks what a user sees after clicks, keys,
 * scrolling and resizing. Each test builds its own HomeWindow, sends input, and calls answer() to
 * let the mock catalogue reply; QTRY_ checks poll while animations and queued events run. Results
 * are read from the QML items, from the C++ state behind them, and from captured console lines,
 * where a finished load leaves the line "10". Most failures in order come from answering before
 * the request exists, so tests wait for one step before starting the next.
 */
#include "components/appBar.h"
#include "core/console.h"
#include "eventBus/home.h"
#include "pages/homeList.h"
#include "pages/homeScaffold.h"
#include "pages/searchPage.h"
#include "routes/firstFrame.h"
#include "routes/index.h"
#include "support/appwindow.h"
#include "support/fakes.h"

#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace orvo;

namespace {

// The whole app in a window, as the program shows it, on a clock the test moves: the mock
// catalogue answers 300 ms after each request on that clock.
class HomeWindow : public test::AppWindow
{
public:
    // The assignment sits inside the polled condition, so screen() is asked again for up to 5 s
    // until the scaffold exists. The accessors below dereference scaffold and depend on this
    // having succeeded.
    HomeWindow() { QTRY_VERIFY_WITH_TIMEOUT((scaffold = screen()) != nullptr, 5000); }

    HomeScaffoldState *state() const { return homeState(); }
    TabController *tabs() const { return state()->tabController(); }
    QQuickItem *appBar() const { return scaffold->property("appBar").value<QQuickItem *>(); }
    QQuickItem *item(const QString &name) const { return AppWindow::item(name, scaffold); }
    // The list of tab i, while it exists.
    QQuickItem *page(int i) const
    {
        // The slot is reached through QML's own itemAt(), called by name. The slot and its page
        // are separate: a missing slot and a slot whose page is not made both come back as
        // nullptr.
        auto *pageSlots = scaffold->property("pageSlots").value<QQuickItem *>();
        QQuickItem *slot = nullptr;
        QMetaObject::invokeMethod(pageSlots, "itemAt", Q_RETURN_ARG(QQuickItem *, slot),
                                  Q_ARG(int, i));
        return slot ? slot->property("page").value<QQuickItem *>() : nullptr;
    }
    HomeListState *list(int i) const
    {
        // Null as long as the tab has no page, so a caller that polls for a page still being made
        // must test the pointer in the polled expression.
        QQuickItem *p = page(i);
        return p ? p->property("listState").value<HomeListState *>() : nullptr;
    }
    // A tab change is animated; pages and the current tab are only worth comparing once the
    // controller reports that the change is over.
    void settleTabs() { QTRY_VERIFY(!tabs()->indexIsChanging()); }

    // Starts null so that the constructor's poll can tell "not there yet" from "found". Not owned
    // here.
    QQuickItem *scaffold = nullptr;
};

// The comparison is exact, so lifecycle lines such as "init" drop out and the size of the result
// is the number of loads that brought ten records.
QStringList loads(const console::Capture &c)
{
    QStringList out;
    for (const QString &l : c.lines()) {
        if (l == QLatin1String("10"))
            out << l;
    }
    return out;
}

} // namespace

class TestHomeView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startState()
    {
        HomeWindow w;
        // The clock has not moved yet, so the first request is still unanswered and just the two
        // lifecycle lines may be present.
        QCOMPARE(w.capture.lines(),
                 (QStringList{QStringLiteral("init"), QStringLiteral("didChangeDependencies")}));
        w.answer();
        QTRY_COMPARE(w.capture.lines(),
                     (QStringList{QStringLiteral("init"), QStringLiteral("didChangeDependencies"),
                                  QStringLiteral("10")}));
        QCOMPARE(w.state()->currentIndex(), 0);
        // The highlighted picture in entry 0 is how the selected product line shows in the bar
        // data.
        QCOMPARE(w.state()->barItems()[0].toMap().value(QStringLiteral("icon")).toString(),
                 QStringLiteral("qrc:/assets/images/icon_tarn_highlight@3x.png"));
        QVERIFY(w.item(QStringLiteral("tab_最新"))->property("current").toBool());
        QCOMPARE(w.item(QStringLiteral("appBarTitle"))->property("text").toString(),
                 QStringLiteral("Tarn股票"));
        QCOMPARE(w.item(QStringLiteral("homeBackground"))->y(), 0.0);
        for (int i = 1; i < 6; ++i)
            QVERIFY(!w.page(i)); // only the page in view exists
        QCOMPARE(w.list(0)->count(), 10);
    }

    void tabTitles()
    {
        HomeWindow w;
        // This pointer is kept across both tab changes, so the checks also require that the same
        // title item is updated.
        QQuickItem *title = w.item(QStringLiteral("appBarTitle"));
        w.click(w.item(QStringLiteral("tab_RC")));
        w.settleTabs();
        // The environment is appended to the product's title for RC, while 最新 adds nothing, as the
        // check after the second click shows.
        QCOMPARE(title->property("text").toString(), QStringLiteral("Tarn股票RC"));
        QCOMPARE(w.item(QStringLiteral("appBarCompactTitle"))->property("text").toString(),
                 QStringLiteral("Tarn股票RC"));
        w.click(w.item(QStringLiteral("tab_最新")));
        w.settleTabs();
        QCOMPARE(title->property("text").toString(), QStringLiteral("Tarn股票"));
    }

    // Scrolling the shown list moves the header and, through BarScroll, the background.
    void headerFollowsTheList_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("v");
        // Height is 150 minus the offset but not below 110, and v is (height - 110) / 40. An
        // offset of 20 gives 130 and 0.5; 39.9 gives 110.1 and 0.0025. The rows 39.9 and 40 lie on
        // either side of the full collapse, and 300 shows that nothing shrinks further.
        QTest::newRow("0") << 0.0 << 150.0 << 1.0;
        QTest::newRow("20") << 20.0 << 130.0 << 0.5;
        QTest::newRow("39.9") << 39.9 << 110.1 << 0.0025;
        QTest::newRow("40") << 40.0 << 110.0 << 0.0;
        QTest::newRow("300") << 300.0 << 110.0 << 0.0;
    }
    void headerFollowsTheList()
    {
        QFETCH(double, offset);
        QFETCH(double, height);
        QFETCH(double, v);
        HomeWindow w;
        w.answer();
        // The rows must be there before the list is scrolled.
        QTRY_COMPARE(w.list(0)->count(), 10);
        QQuickItem *listView = w.page(0)->property("listView").value<QQuickItem *>();
        // A ListView's content need not begin at 0, so the offset is added to originY.
        listView->setProperty("contentY", listView->property("originY").toDouble() + offset);
        // An absolute tolerance is used because v and the opacities reach 0, where a relative
        // comparison of doubles is of no use.
        QTRY_VERIFY(qAbs(w.appBar()->height() - height) < 1e-9);
        QVERIFY(qAbs(w.bar()->expansion() - v) < 1e-9);
        QQuickItem *row = w.item(QStringLiteral("appBarTitleRow"));
        // The row slides from y 50 when expanded, through 35 at v = 0.5, to 20 when collapsed, and
        // fades by the same v.
        QVERIFY(qAbs(row->y() - (30 * v + 20)) < 1e-9);
        QVERIFY(qAbs(row->opacity() - v) < 1e-9);
        // The logo and the compact bar are compared with the values the bar object computes, so
        // these two checks cover the binding and not the formula.
        QVERIFY(qAbs(w.item(QStringLiteral("appBarBigLogo"))->y() - w.bar()->bigLogoTop()) < 1e-9);
        QVERIFY(qAbs(w.item(QStringLiteral("appBarCompact"))->opacity() -
                     w.bar()->compactBarOpacity()) < 1e-9);
        // Visible at exactly 0: at offset 39.9, with v = 0.0025, it must still be hidden.
        QCOMPARE(w.item(QStringLiteral("appBarBackground"))->isVisible(), v == 0.0);
        // From 0 when expanded to -40 at v = 0.5 and -80 when collapsed. Polled, since the
        // background gets the value by way of BarScroll.
        QTRY_VERIFY(qAbs(w.item(QStringLiteral("homeBackground"))->y() - (v - 1) * 80) < 1e-9);
    }

    void productLineInTestTab()
    {
        HomeWindow w;
        w.answer();
        w.click(w.item(QStringLiteral("tab_Test")));
        w.settleTabs();
        w.answer();
        // Page 3 is made by the tab change, so the pointer is tested again on each poll and counts
        // as 0 records until then.
        QTRY_COMPARE(w.list(3) ? w.list(3)->count() : 0, 10);
        w.click(w.item(QStringLiteral("bar_pellow")));
        QCOMPARE(w.state()->environment(), QStringLiteral("Test"));
        QCOMPARE(w.state()->barItems()[2].toMap().value(QStringLiteral("icon")).toString(),
                 QStringLiteral("qrc:/assets/images/icon_pellow_highlight@3x.png"));
        // Lets events queued by the tap run, so that the new request is under way before answer()
        // moves the clock.
        QCoreApplication::processEvents();
        w.answer();
        // The count is 10 both before and after the reload, so the first record's tab is what
        // tells the new answer from the old one.
        QTRY_COMPARE(w.list(3)->recordAt(0).tab(), QStringLiteral("pellow"));
        QCOMPARE(w.list(3)->count(), 10);
        // Changing the product line must keep the chosen environment.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(w.list(3)->recordAt(i).env(), QStringLiteral("Test"));
        QCOMPARE(w.item(QStringLiteral("appBarTitle"))->property("text").toString(),
                 QStringLiteral("Pellow证券Test"));
    }

    void tappingTheSelectedItemReloads()
    {
        HomeWindow w;
        w.answer();
        QTRY_COMPARE(loads(w.capture).size(), 1);
        // This product line is already selected at start, so the tap changes no selection and any
        // new load comes from the tap itself.
        w.click(w.item(QStringLiteral("bar_tarn")));
        QCoreApplication::processEvents();
        // Seen before the clock moves: the reload has started and is waiting for its answer.
        QTRY_VERIFY(w.list(0)->isLoading());
        w.answer();
        QTRY_COMPARE(loads(w.capture).size(), 2);
    }

    void tabChangeCreatesOnlyTheTarget()
    {
        HomeWindow w;
        w.answer();
        // Collects the pages that were live at any moment of the change, so a page made in passing
        // and dropped again is caught too.
        QSet<int> created;
        QObject::connect(w.tabs(), &TabController::livePagesChanged, w.tabs(), [&] {
            for (int i = 0; i < 6; ++i) {
                if (w.tabs()->isLive(i))
                    created.insert(i);
            }
        });
        // Goes from tab 0 to tab 3, past 1 and 2, through the event bus and without a click.
        orvo::test::context().bus().fire(TabChange{3});
        QTRY_VERIFY(w.tabs()->indexIsChanging()); // animated
        // The environment is already the target's while the animation is still running.
        QCOMPARE(w.state()->environment(), QStringLiteral("Test"));
        w.settleTabs();
        // Page 0 was live from the start and may still be during the move, so it says nothing
        // about new pages.
        created.remove(0);
        QCOMPARE(created, QSet<int>{3});
        // The page that was left is gone once the change has settled.
        QVERIFY(w.page(3) && !w.page(1) && !w.page(2) && !w.page(0));
        QVERIFY(w.item(QStringLiteral("tab_Test"))->property("current").toBool());
        QCOMPARE(w.item(QStringLiteral("appBarTitle"))->property("text").toString(),
                 QStringLiteral("Tarn股票Test"));
        w.answer();
        QTRY_COMPARE(loads(w.capture).size(), 2); // page 0 at start, then page 3 only
        QCOMPARE(w.list(3)->recordAt(0).env(), QStringLiteral("Test"));
    }

    void firstFramePreparesTheFontsOfEveryTextShown()
    {
        // Start-up prepares the fonts of the home screen's texts while the QML compiles; a text
        // laid out at start (shown or not) in a font or with characters it did not prepare
        // makes the first frame slower.
        HomeWindow w;
        const std::vector<firstFrame::FontUse> uses = firstFrame::homeFonts();
        QStringList checked;
        for (QQuickItem *item : test::allItems(w.view.contentItem())) {
            // The class is tested by name because Qt Quick's text type has no public C++ header.
            // Hidden texts are included.
            if (!item->inherits("QQuickText"))
                continue;
            const QString text = item->property("text").toString();
            const QFont font = item->property("font").value<QFont>();
            if (font.pixelSize() < 0)
                continue; // the logo's badge, sized in points by the screen
            // A prepared entry is matched by pixel size and weight; its family is not compared.
            const auto use = std::find_if(uses.begin(), uses.end(), [&](const auto &u) {
                return u.pixelSize == font.pixelSize() && u.weight == font.weight();
            });
            QVERIFY2(use != uses.end(), qPrintable(text + u' ' + font.toString()));
            // White space draws no glyph, so it need not be among the prepared characters.
            for (QChar c : text)
                QVERIFY2(c.isSpace() || use->texts.contains(c), qPrintable(text));
            checked << text;
        }
        // The tabs, the bar, the title and the notices at least.
        QVERIFY2(checked.size() >= 14, qPrintable(checked.join(u'|')));
    }

    void firstFramePreparesEveryPictureShown()
    {
        // The same for pictures: one shown at start that start-up did not decode ahead is
        // decoded while the first frame waits.
        HomeWindow w;
        const std::vector<QUrl> prepared = firstFrame::homePictures();
        int checked = 0;
        for (QQuickItem *item : test::allItems(w.view.contentItem())) {
            // Unlike the texts, hidden pictures are skipped. isVisible() is false as well when a
            // parent is hidden.
            if (!item->inherits("orvo::RoundedPicture") || !item->isVisible())
                continue;
            const QUrl source = item->property("source").toUrl();
            QVERIFY2(std::find(prepared.begin(), prepared.end(), source) != prepared.end(),
                     qPrintable(source.toString()));
            ++checked;
        }
        // The header's logo and icons, and the bar at least.
        QVERIFY2(checked >= 8, qPrintable(QString::number(checked)));
    }

    void narrowWindowKeepsTheFocusedAndTheSelectedTabInSight()
    {
        HomeWindow w;
        w.view.resize(220, 700);
        auto *bar = w.item(QStringLiteral("environmentTabBar"));
        // The resize has to reach the bar before positions in it mean anything.
        QTRY_COMPARE(bar->width(), 220.0);
        const auto inSight = [&](const QString &name) {
            QQuickItem *tab = w.item(name);
            // Mapped into the bar's coordinates, so the result follows the bar's scrolling. The
            // small allowance below absorbs rounding at the right edge.
            const QRectF r = tab->mapRectToItem(bar, QRectF(0, 0, tab->width(), tab->height()));
            return r.left() >= 0 && r.right() <= bar->width() + 1e-9;
        };
        // The tab must start out of sight, or finding it in sight later would prove nothing.
        QVERIFY(!inSight(QStringLiteral("tab_Dev")));
        // Tab reaches it: the bar follows the focus.
        w.item(QStringLiteral("tab_Dev"))->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(inSight(QStringLiteral("tab_Dev")));
        // Showing the far tab has pushed the first ones out, which sets up the second half of the
        // test.
        QVERIFY(!inSight(QStringLiteral("tab_最新")));
        // Selected from elsewhere (the next-tab key, from 最新 to RC): the bar follows too.
        QVERIFY(!inSight(QStringLiteral("tab_RC")));
        QTest::keyClick(&w.view, Qt::Key_PageDown, Qt::ControlModifier);
        w.settleTabs();
        QCOMPARE(w.tabs()->index(), 1);
        QTRY_VERIFY(inSight(QStringLiteral("tab_RC")));
    }

    void helpDialog()
    {
        HomeWindow w;
        // Made the first time the help opens, and kept.
        QVERIFY(!w.appBar()->property("helpDialog").value<QObject *>());
        w.click(w.item(QStringLiteral("appBarHelp")));
        auto *help = w.appBar()->property("helpDialog").value<QObject *>();
        QVERIFY(help);
        // A popup's "opened" turns true when its enter transition has ended, and "visible" turns
        // false when its exit transition has, so both are polled.
        QTRY_VERIFY(help->property("opened").toBool());
        QVERIFY(w.bar()->helpOpen());
        QCOMPARE(help->property("text").toString(), SliverAppBarDelegate::helpText());
        // A click outside it (in the top left corner of the window) closes it.
        QTest::mouseClick(&w.view, Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY(!help->property("visible").toBool());
        QVERIFY(!w.bar()->helpOpen());
        QCOMPARE(w.state()->environment(), QStringLiteral("最新")); // nothing else changed
        // Escape closes it too.
        w.click(w.item(QStringLiteral("appBarHelp")));
        // The same object again: the second opening reuses the dialog.
        QCOMPARE(w.appBar()->property("helpDialog").value<QObject *>(), help);
        QTRY_VERIFY(help->property("opened").toBool());
        QTest::keyClick(&w.view, Qt::Key_Escape);
        QTRY_VERIFY(!help->property("visible").toBool());
    }

    void resizeChangesDependencies()
    {
        HomeWindow w;
        w.answer();
        QQuickItem *bg = w.item(QStringLiteral("homeBackground"));
        QCOMPARE(bg->width(), 420.0);
        w.view.resize(600, 700);
        QTRY_COMPARE(bg->width(), 600.0);
        // One call at start and one for the resize.
        QTRY_COMPARE(w.capture.lines().count(QStringLiteral("didChangeDependencies")), 2);
        // The picture's area grows in width alone.
        QCOMPARE(bg->height(), 190.0);
    }

    void f5RefreshesTheShownList()
    {
        HomeWindow w;
        w.answer();
        QTRY_COMPARE(loads(w.capture).size(), 1);
        QTest::keyClick(&w.view, Qt::Key_F5);
        // Waiting for the loading state first shows that the key, and not the first load, caused
        // the second "10".
        QTRY_VERIFY(w.list(0)->isLoading());
        w.answer();
        QTRY_COMPARE(loads(w.capture).size(), 2);
    }

    void searchIconsAskForTheSearchPage()
    {
        HomeWindow w;
        // Both start with values the click must replace, so the comparisons below show that it
        // wrote them.
        searchTab() = QStringLiteral("pellow");
        searchEnv() = QStringLiteral("RC");
        QSignalSpy search(&orvo::test::context().search(), &Search::openRequested);
        w.click(w.item(QStringLiteral("appBarSearch")));
        QCOMPARE(search.count(), 1);
        // The product key, with an empty (given) environment.
        QCOMPARE(searchTab(), QStringLiteral("tarn"));
        QCOMPARE(searchEnv(), QString(QLatin1String("")));
        // QString compares null and empty as equal, so this needs a check of its own.
        QVERIFY(!searchEnv().isNull());
        // The compact bar's icon is inert while the bar is invisible.
        w.click(w.item(QStringLiteral("appBarCompactSearch")));
        QCOMPARE(search.count(), 1);
    }
};

// QQuickView needs a GUI application, which this macro creates. The moc output is included after
// it because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestHomeView)
#include "tst_homeview.moc"
