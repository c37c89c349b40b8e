// The window's layout by its width: the list's width beside a pane, and a build pushed over
// the list in a narrow window.
#include "pages/paneLayout.h"
#include "support/appwindow.h"
#include "support/fakes.h"

#include <QTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

QQuickItem *app(AppWindow &w)
{
    return w.stack()->parentItem();
}

// The detail screen in the pane, or null.
QQuickItem *paneScreen(AppWindow &w)
{
    auto *pane = app(w)->property("pane").value<QQuickItem *>();
    return pane ? pane->property("item").value<QQuickItem *>() : nullptr;
}

} // namespace

class TestWideLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theListKeepsAReadableWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<double>("list");
        QTest::newRow("narrow") << 879.0 << false << 420.0;
        QTest::newRow("from 880") << 880.0 << true << 420.0;
        QTest::newRow("1200") << 1200.0 << true << 480.0;
        QTest::newRow("1920") << 1920.0 << true << 520.0;
    }
    void theListKeepsAReadableWidth()
    {
        QFETCH(double, width);
        QFETCH(bool, wide);
        QFETCH(double, list);
        PaneLayout layout;
        layout.setWidth(width);
        QCOMPARE(layout.wide(), wide);
        QCOMPARE(layout.listWidth(), list);
    }

    // At 600 the build is pushed over the list, as before.
    void pushedWhenNarrow()
    {
        AppWindow w(QSize(600, 800));
        QVERIFY(w.cardsShown());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(!paneScreen(w));
        QCOMPARE(w.stack()->width(), 600.0);
    }

    // From 880 px a build opens beside the list; another card replaces it; Esc closes it.
    void openedBesideTheListWhenWide()
    {
        AppWindow w(QSize(1200, 800));
        QVERIFY(w.cardsShown());
        const AppRecord first = w.list()->recordAt(0);
        const AppRecord second = w.list()->recordAt(1);
        orvo::test::context().router().pushNamed(u"/app-detail"_s, first);
        QTRY_VERIFY(paneScreen(w));
        QCOMPARE(w.depth(), 1);
        QCOMPARE(w.stack()->width(), 480.0);
        QCOMPARE(w.item(u"detailSubtitle"_s, paneScreen(w))->property("text").toString(),
                 first.version());

        orvo::test::context().router().pushNamed(u"/app-detail"_s, second);
        QTRY_COMPARE(w.item(u"detailSubtitle"_s, paneScreen(w))->property("text").toString(),
                     second.version());
        QCOMPARE(w.depth(), 1);

        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!paneScreen(w));
        QCOMPARE(w.stack()->width(), 1200.0);
        QCOMPARE(w.depth(), 1);
    }

    // The focused card keeps the focus while its build shows beside it, and has it after.
    void theFocusedCardStaysFocused()
    {
        AppWindow w(QSize(1200, 800));
        QVERIFY(w.cardsShown());
        QQuickItem *card = nullptr;
        for (int i = 0; i < 20 && !(card && card->property("cardState").isValid()); ++i) {
            w.key(Qt::Key_Tab);
            card = w.focused();
        }
        QVERIFY(card && card->property("cardState").isValid());
        w.key(Qt::Key_Return);
        QTRY_VERIFY(paneScreen(w));
        QCOMPARE(w.focused(), card);
        w.key(Qt::Key_Escape);
        QTRY_VERIFY(!paneScreen(w));
        QCOMPARE(w.focused(), card);
    }

    // Crossing 880 px either way while a build is open keeps it open: pane and pushed screen
    // trade places.
    void crossingTheWidthKeepsTheBuild()
    {
        AppWindow w(QSize(1200, 800));
        QVERIFY(w.cardsShown());
        w.key(Qt::Key_PageDown);
        QVERIFY(w.idle());
        const double offset = w.list()->scrollOffset();
        QVERIFY(offset > 0);
        const AppRecord record = w.list()->recordAt(2);
        orvo::test::context().router().pushNamed(u"/app-detail"_s, record);
        QTRY_VERIFY(paneScreen(w));

        w.view.resize(600, 800);
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        QVERIFY(!paneScreen(w));
        QCOMPARE(w.item(u"detailSubtitle"_s)->property("text").toString(), record.version());

        w.view.resize(1200, 800);
        QTRY_VERIFY(paneScreen(w));
        QCOMPARE(w.depth(), 1);
        QCOMPARE(w.item(u"detailSubtitle"_s, paneScreen(w))->property("text").toString(),
                 record.version());
        QCOMPARE(w.homeState()->tabController()->index(), 0);
        QCOMPARE(w.list()->scrollOffset(), offset);
    }
};

QTEST_MAIN(TestWideLayout)
#include "tst_widelayout.moc"
