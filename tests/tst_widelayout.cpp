// The window's layout by its width: the list's width beside a pane, and a build pushed over
// the list in a narrow window.
#include "pages/paneLayout.h"
#include "support/appwindow.h"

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
        Router::instance()->pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(!paneScreen(w));
        QCOMPARE(w.stack()->width(), 600.0);
    }
};

QTEST_MAIN(TestWideLayout)
#include "tst_widelayout.moc"
