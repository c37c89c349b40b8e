// The keyboard on the real views, with real key events: the focus order, activation, and
// every shortcut of the Keyboard table.
#include "pages/searchDelegate.h"
#include "support/appwindow.h"
#include "support/fakes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

// Lays out what a key moved and runs what it queued.
void settle(QQuickView &view)
{
    (void)QQuickTest::qWaitForPolish(&view);
    QTest::qWait(1);
    (void)QQuickTest::qWaitForPolish(&view);
}

// How a focused item is told apart in the expected order.
QString label(QQuickItem *item)
{
    if (!item)
        return u"(none)"_s;
    if (item->property("cardState").isValid())
        return u"card "_s + item->property("appInfo").value<AppRecord>().version();
    return item->objectName();
}

void typeText(QQuickView &view, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(&view, *c);
}

double offset(AppWindow &w)
{
    return w.list()->scrollOffset();
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Tab goes in reading order: the header's icons, the environment tabs, each card and
    // then its "下载", the bottom bar; then round again. Shift+Tab goes back.
    void tabOrderIsTheReadingOrder()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        QStringList expected{u"appBarHelp"_s, u"appBarSearch"_s};
        for (const QString &tab : w.homeState()->tabLabels())
            expected << u"tab_"_s + tab;
        const int cards = w.list()->count();
        QCOMPARE(cards, 10);
        for (int i = 0; i < cards; ++i)
            expected << u"card "_s + w.list()->recordAt(i).version() << u"downloadButton"_s;
        for (const char *key : {"tarn", "mirel", "pellow", "quorra", "vantel"})
            expected << u"bar_"_s + QString::fromLatin1(key);
        // Round again: the list now stands scrolled, the header collapsed, so its compact
        // bar's search icon is the one that can be seen and focused.
        expected << u"appBarCompactSearch"_s;

        QStringList order;
        for (int i = 0; i < expected.size(); ++i) {
            w.key(Qt::Key_Tab);
            settle(w.view);
            order << label(w.focused());
            // What has the focus is in sight (below the pinned header) and shows it.
            QQuickItem *f = w.focused();
            QVERIFY(f);
            const QRectF r = f->mapRectToScene(QRectF(0, 0, f->width(), f->height()));
            QVERIFY2(r.top() >= 0 && r.bottom() <= w.view.height(), qPrintable(order.last()));
        }
        QCOMPARE(order, expected);

        QStringList back;
        for (int i = 0; i < 3; ++i) {
            w.key(Qt::Key_Backtab, Qt::ShiftModifier);
            settle(w.view);
            back << label(w.focused());
        }
        QCOMPARE(back, (QStringList{u"bar_vantel"_s, u"bar_quorra"_s, u"bar_pellow"_s}));
    }

    // A focused card shows the ring, and Enter (or Space) opens its detail screen.
    void enterOnAFocusedCardOpensItsDetail_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void enterOnAFocusedCardOpensItsDetail()
    {
        QFETCH(int, key);
        AppWindow w;
        QVERIFY(w.cardsShown());
        for (int i = 0; i < 9; ++i) {
            w.key(Qt::Key_Tab);
            settle(w.view);
        }
        QCOMPARE(label(w.focused()), u"card "_s + w.list()->recordAt(0).version());
        QVERIFY(test::shown(w.item(u"cardFocusRing"_s, w.focused())));
        w.key(key);
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        QCOMPARE(w.item(u"detailSubtitle"_s)->property("text").toString(),
                 w.list()->recordAt(0).version());
    }

    // Enter and Space on a focused control do what a click does.
    void enterAndSpaceActivateTheFocusedControl_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void enterAndSpaceActivateTheFocusedControl()
    {
        QFETCH(int, key);
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.item(u"tab_RC"_s)->forceActiveFocus(Qt::TabFocusReason);
        w.key(key);
        QTRY_COMPARE(w.homeState()->tabController()->index(), 1);
        w.item(u"bar_pellow"_s)->forceActiveFocus(Qt::TabFocusReason);
        w.key(key);
        QTRY_COMPARE(w.homeState()->currentIndex(), 2);
        w.item(u"appBarHelp"_s)->forceActiveFocus(Qt::TabFocusReason);
        w.key(key);
        QTRY_VERIFY(w.bar()->helpOpen());
    }

    void searchKeysOpenTheSearchPage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier);
        QTest::newRow("/") << int(Qt::Key_Slash) << int(Qt::NoModifier);
    }
    void searchKeysOpenTheSearchPage()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.key(key, Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        QVERIFY(w.item(u"searchField"_s));
        // Typing goes to the field, not to another shortcut.
        QTRY_VERIFY(w.item(u"searchField"_s)->hasActiveFocus());
        typeText(w.view, "a/b");
        QCOMPARE(w.item(u"searchField"_s)->property("text").toString(), u"a/b"_s);
        QCOMPARE(w.depth(), 2);
    }

    // Escape, Alt+Left, Backspace (outside a text field) and the mouse's back button close
    // the detail screen, the search page and the help dialog.
    void backKeysClose_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("how");
        for (const QString &screen : {u"detail"_s, u"search"_s, u"help"_s}) {
            for (const QString &how : {u"Escape"_s, u"Alt+Left"_s, u"Backspace"_s, u"mouse back"_s})
                QTest::addRow("%s %s", qPrintable(screen), qPrintable(how)) << screen << how;
        }
    }
    void backKeysClose()
    {
        QFETCH(QString, screen);
        QFETCH(QString, how);
        AppWindow w;
        QVERIFY(w.cardsShown());
        if (screen == u"detail"_s) {
            orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
            QTRY_COMPARE(w.depth(), 2);
        } else if (screen == u"search"_s) {
            w.bar()->openSearch();
            QTRY_COMPARE(w.depth(), 2);
        } else {
            w.bar()->openHelp();
            QTRY_VERIFY(findItem(w.view.contentItem(), u"helpHeading"_s));
        }
        QVERIFY(w.idle());
        if (screen == u"search"_s && how == u"Backspace"_s) {
            // In the field Backspace deletes; outside it, it goes back.
            QQuickItem *field = w.item(u"searchField"_s);
            QTRY_VERIFY(field->hasActiveFocus());
            typeText(w.view, "ab");
            w.key(Qt::Key_Backspace);
            QCOMPARE(field->property("text").toString(), u"a"_s);
            QCOMPARE(w.depth(), 2);
            w.item(u"searchBack"_s)->forceActiveFocus(Qt::TabFocusReason);
        }

        if (how == u"Escape"_s)
            w.key(Qt::Key_Escape);
        else if (how == u"Alt+Left"_s)
            w.key(Qt::Key_Left, Qt::AltModifier);
        else if (how == u"Backspace"_s)
            w.key(Qt::Key_Backspace);
        else
            QTest::mouseClick(&w.view, Qt::BackButton, {},
                              QPoint(w.view.width() / 2, w.view.height() / 2));

        if (screen == u"help"_s)
            QTRY_VERIFY(!w.bar()->helpOpen());
        else
            QTRY_COMPARE(w.depth(), 1);
    }

    // Up/Down and Page Up/Page Down scroll the shown list; Home and End reach its first and
    // last loaded card, and the end loads the next page as scrolling there does.
    void scrollKeysMoveTheShownList()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        QCOMPARE(offset(w), 0.0);
        w.key(Qt::Key_Down);
        settle(w.view);
        // The view re-estimates its length as it builds cards: a pixel either way.
        QVERIFY2(qAbs(offset(w) - ListKeys::kLineStep) <= 1,
                 qPrintable(QString::number(offset(w))));
        w.key(Qt::Key_Up);
        settle(w.view);
        QCOMPARE(offset(w), 0.0);
        w.key(Qt::Key_PageDown);
        settle(w.view);
        const double page = offset(w);
        QVERIFY2(page > 400, qPrintable(QString::number(page)));
        w.key(Qt::Key_PageUp);
        settle(w.view);
        QCOMPARE(offset(w), 0.0);

        QCOMPARE(w.list()->count(), 10);
        w.key(Qt::Key_End);
        settle(w.view);
        QVERIFY(offset(w) > page);
        // The last loaded card is in sight, and the next page is on its way (the mock
        // catalogue answers it with ten builds of its own).
        QTRY_VERIFY(w.list()->isLoading());
        w.answer();
        QTRY_VERIFY(!w.list()->isLoading());
        QCOMPARE(w.list()->page(), qint64(2));
        QCOMPARE(w.list()->count(), 20);

        w.key(Qt::Key_Home);
        settle(w.view);
        QCOMPARE(offset(w), 0.0);
    }

    // The built-in catalogue pages as the seed's does: End reaches the end, the next page
    // comes, and the console has the scroll line and then the count after each further page,
    // up to the catalogue's total of 100.
    void theMockListPagesUpToItsTotal()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        for (int i = 0; i < 15 && w.list()->count() < 100; ++i) {
            w.key(Qt::Key_End);
            settle(w.view);
            QTRY_VERIFY(w.list()->isLoading());
            w.answer();
            QTRY_VERIFY(!w.list()->isLoading());
        }
        QCOMPARE(w.list()->count(), 100);
        QCOMPARE(w.list()->page(), qint64(10));
        static const QRegularExpression scrollLine(
            u"^\\d+\\.\\d+-----\\d+\\.\\d+----count20 ---- total 100$"_s);
        static const QRegularExpression countLine(u"^\\d+$"_s);
        QStringList counts;
        int scrolls = 0;
        for (const QString &line : w.capture.lines()) {
            if (countLine.match(line).hasMatch())
                counts << line;
            else if (scrollLine.match(line).hasMatch())
                ++scrolls;
        }
        QStringList expected;
        for (int n = 10; n <= 100; n += 10)
            expected << QString::number(n);
        QCOMPARE(counts, expected);
        QVERIFY2(scrolls >= 9, qPrintable(w.capture.lines().join(u'\n')));
        // At the end nothing more is asked for.
        w.key(Qt::Key_End);
        settle(w.view);
        QVERIFY(!w.list()->isLoading());
    }

    // The focus is never lost: after each key something the user can see has it, with its
    // ring, and it is where the key said.
    void theFocusIsNeverLost()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        const auto inSight = [&](QQuickItem *f) {
            const QRectF r = f->mapRectToScene(QRectF(0, 0, f->width(), f->height()));
            return r.top() >= 0 && r.bottom() <= w.view.height();
        };
        const auto check = [&](const char *step) {
            QQuickItem *f = w.focused();
            QVERIFY2(f && f->activeFocusOnTab() && f->isVisible(), step);
            QVERIFY2(inSight(f), step);
            const bool ring = f->property("cardState").isValid()
                                  ? test::shown(w.item(u"cardFocusRing"_s, f))
                                  : f->property("visualFocus").toBool();
            QVERIFY2(ring, step);
        };
        const auto card = [&](int i) { return u"card "_s + w.list()->recordAt(i).version(); };

        // Into the list, down a few pages, then Home: the first card.
        for (int i = 0; i < 12 && !w.focused()->property("cardState").isValid(); ++i)
            w.key(Qt::Key_Tab);
        w.key(Qt::Key_PageDown);
        w.key(Qt::Key_PageDown);
        settle(w.view);
        QTRY_VERIFY(label(w.focused()) != card(0));
        w.key(Qt::Key_Home);
        settle(w.view);
        QTRY_COMPARE(label(w.focused()), card(0));
        check("Home");

        // A reload drops the cards it had: a card in sight of the new ones takes the focus.
        w.key(Qt::Key_Tab);
        w.key(Qt::Key_Tab);
        settle(w.view);
        QCOMPARE(label(w.focused()), card(1));
        w.key(Qt::Key_F5);
        w.answer();
        settle(w.view);
        QTRY_VERIFY(w.focused() && w.focused()->property("cardState").isValid());
        check("F5");

        // "取消" goes once pressed: the same build's "下载" takes the focus.
        QQuickItem *cardItem = w.focused();
        QQuickItem *download = w.item(u"downloadButton"_s, cardItem);
        download->forceActiveFocus(Qt::TabFocusReason);
        w.key(Qt::Key_Return);
        settle(w.view);
        QQuickItem *cancel = w.item(u"cancelButton"_s, cardItem);
        QTRY_VERIFY(cancel && cancel->isVisible());
        w.key(Qt::Key_Tab);
        settle(w.view);
        QCOMPARE(w.focused(), cancel);
        w.key(Qt::Key_Return);
        settle(w.view);
        QTRY_COMPARE(w.focused(), download);
        check("取消");

        // Ctrl+Page Down shows the next list: its tab takes the focus.
        w.key(Qt::Key_PageDown, Qt::ControlModifier);
        QTRY_VERIFY(!w.homeState()->tabController()->indexIsChanging());
        QVERIFY(w.cardsShown());
        settle(w.view);
        QCOMPARE(w.focused()->objectName(),
                 u"tab_"_s + w.homeState()->tabLabels().value(w.homeState()->tabController()->index()));
        check("Ctrl+Page Down");

        // F6 goes round the header and the list (no pane in a narrow window), back to where
        // the focus was in each.
        QQuickItem *appBar = w.home()->property("appBar").value<QQuickItem *>();
        QQuickItem *tab = w.focused();
        QVERIFY(appBar->isAncestorOf(tab));
        w.key(Qt::Key_F6);
        settle(w.view);
        QTRY_VERIFY(w.focused()->property("cardState").isValid());
        QVERIFY(w.page()->isAncestorOf(w.focused()));
        check("F6 to the list");
        QQuickItem *listFocus = w.focused();
        w.key(Qt::Key_F6);
        settle(w.view);
        QCOMPARE(w.focused(), tab);
        check("F6 to the header");
        w.key(Qt::Key_F6, Qt::ShiftModifier);
        settle(w.view);
        QCOMPARE(w.focused(), listFocus);
        check("Shift+F6 to the list");
    }

    // Wide, F6 reaches the pane beside the list in one key, and back to where the list had it.
    void f6ReachesThePane()
    {
        AppWindow w(QSize(1280, 800));
        QVERIFY(w.cardsShown());
        for (int i = 0; i < 12 && !w.focused()->property("cardState").isValid(); ++i)
            w.key(Qt::Key_Tab);
        QQuickItem *opened = w.focused();
        w.key(Qt::Key_Return);
        QQuickItem *pane = findItem(w.view.contentItem(), u"detailPane"_s);
        QTRY_VERIFY(pane->property("item").value<QQuickItem *>());
        settle(w.view);
        // The open card is marked in the list.
        QVERIFY(test::shown(w.item(u"cardOpenMark"_s, opened)));
        QVERIFY(QAccessible::queryAccessibleInterface(opened)->state().selected);
        opened->forceActiveFocus(Qt::TabFocusReason);
        w.key(Qt::Key_F6);
        settle(w.view);
        QVERIFY(pane->isAncestorOf(w.focused()));
        QVERIFY(w.focused()->property("visualFocus").toBool());
        w.key(Qt::Key_F6);
        settle(w.view);
        QVERIFY(w.home()->property("appBar").value<QQuickItem *>()->isAncestorOf(w.focused()));
        w.key(Qt::Key_F6);
        settle(w.view);
        QCOMPARE(w.focused(), opened);
    }

    void ctrlPageKeysMoveBetweenTabs()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        TabController *tabs = w.homeState()->tabController();
        w.key(Qt::Key_PageDown, Qt::ControlModifier);
        QTRY_COMPARE(tabs->index(), 1);
        QTRY_VERIFY(!tabs->indexIsChanging());
        w.key(Qt::Key_PageUp, Qt::ControlModifier);
        QTRY_COMPARE(tabs->index(), 0);
        QTRY_VERIFY(!tabs->indexIsChanging());
        w.key(Qt::Key_PageUp, Qt::ControlModifier);
        QTRY_COMPARE(tabs->index(), 5);
    }

    void ctrlDigitChoosesAProductLine_data()
    {
        QTest::addColumn<int>("digit");
        for (int d = 1; d <= 5; ++d)
            QTest::addRow("Ctrl+%d", d) << d;
    }
    void ctrlDigitChoosesAProductLine()
    {
        QFETCH(int, digit);
        AppWindow w;
        QVERIFY(w.cardsShown());
        if (digit == 1) { // away first, so that the key has something to change
            w.homeState()->_onBottomNavigationBarTapped(3);
            QCOMPARE(w.homeState()->currentIndex(), 3);
        }
        w.key(Qt::Key_0 + digit, Qt::ControlModifier);
        QTRY_COMPARE(w.homeState()->currentIndex(), digit - 1);
    }

    void f5RefreshesTheShownList()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.key(Qt::Key_F5);
        QVERIFY(w.list()->refreshing());
        w.answer();
        QTRY_VERIFY(!w.list()->refreshing());
    }

    // Shortcuts of the home screen do nothing while another screen is shown.
    void homeKeysRestBehindTheDetailScreen()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        w.key(Qt::Key_F, Qt::ControlModifier);
        w.key(Qt::Key_3, Qt::ControlModifier);
        QTest::qWait(50);
        QCOMPARE(w.depth(), 2);
        QCOMPARE(w.homeState()->currentIndex(), 0);
    }

    void ctrlQClosesTheWindow()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.bar()->openHelp(); // also over a dialog
        QTRY_VERIFY(findItem(w.view.contentItem(), u"helpHeading"_s));
        w.key(Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!w.view.isVisible());
    }

    // Closing the help dialog or the search page with Escape gives the focus back to the
    // control that opened it, with its ring.
    void focusReturnsToTheOpener_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("help dialog") << u"appBarHelp"_s;
        QTest::newRow("search page") << u"appBarSearch"_s;
    }
    void focusReturnsToTheOpener()
    {
        QFETCH(QString, opener);
        AppWindow w;
        QVERIFY(w.cardsShown());
        QQuickItem *button = w.item(opener);
        QVERIFY(button);
        for (int i = 0; i < 4 && w.focused() != button; ++i) {
            w.key(Qt::Key_Tab);
            settle(w.view);
        }
        QCOMPARE(w.focused(), button);
        w.key(Qt::Key_Return);
        if (opener == u"appBarHelp"_s)
            QTRY_VERIFY(w.bar()->helpOpen());
        else
            QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!w.bar()->helpOpen());
        QTRY_COMPARE(w.depth(), 1);
        QVERIFY(w.idle());
        QTRY_COMPARE(w.focused(), button);
        QVERIFY(button->property("visualFocus").toBool());
    }

    // Page Down and Page Up take the focus along with the view, to a card in sight; Tab goes
    // on from there and never to a control out of sight.
    void pageKeysMoveTheFocusWithTheView()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        const auto inSight = [&](QQuickItem *f) {
            const QRectF r = f->mapRectToScene(QRectF(0, 0, f->width(), f->height()));
            return r.top() >= 0 && r.bottom() <= w.view.height();
        };
        for (int i = 0; i < 12 && !(w.focused() && w.focused()->property("cardState").isValid());
             ++i)
            w.key(Qt::Key_Tab);
        QVERIFY(w.focused()->property("cardState").isValid());
        for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageDown}) {
            const double before = offset(w);
            QQuickItem *was = w.focused();
            w.key(key);
            QTRY_VERIFY(offset(w) != before);
            QTRY_VERIFY(w.focused() != was);
            settle(w.view);
            QQuickItem *f = w.focused();
            QVERIFY(f->property("cardState").isValid());
            QVERIFY2(inSight(f), qPrintable(label(f)));
            for (int tab = 0; tab < 3; ++tab) {
                w.key(Qt::Key_Tab);
                settle(w.view);
                QVERIFY2(inSight(w.focused()), qPrintable(label(w.focused())));
            }
        }
    }

    // The ring of the detail screen's blue "下载" lies clear of the blue, on the white around it.
    void theDetailDownloadShowsItsRing()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        QQuickItem *download = w.item(u"downloadButton"_s);
        for (int i = 0; i < 6 && w.focused() != download; ++i) {
            w.key(Qt::Key_Tab);
            settle(w.view);
        }
        QCOMPARE(w.focused(), download);
        QQuickItem *ring = nullptr;
        for (QQuickItem *item : allItems(download)) {
            if (QByteArray(item->metaObject()->className()).startsWith("FocusRing"))
                ring = item;
        }
        QVERIFY(ring);
        QVERIFY(ring->isVisible());
        QVERIFY(ring->property("border").value<QObject *>()->property("width").toDouble() >= 2);
        const QRectF fill =
            download->mapRectToScene(QRectF(0, 0, download->width(), download->height()));
        const QRectF around = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        // Two units of white between the fill and the ring's two-unit line.
        QCOMPARE(around, fill.adjusted(-4, -4, 4, 4));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
