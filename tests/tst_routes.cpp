/*
 * Runs the home screen and its route stack in a real QQuickView and checks what is on the stack at
 * the start, what reaches a pushed page, how that page is left and which pushes have no effect.
 * init() builds new services and a new ScreenHost before each test, so every test starts at depth
 * 1. Pushes go through the router of the test context, and the outcome is read back from the QML
 * properties of the top screen. Pushes and pops animate, so the depth is compared after settled()
 * holds.
 */
#include "api/get.h"
#include "pages/homeList.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/screenhost.h"

#include <QColor>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace orvo;
using namespace Qt::StringLiterals;

class TestRoutes : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestServices> services;
    std::unique_ptr<test::ScreenHost> host;
    // Borrowed from host, so cleanup() clears it before the host goes.
    QQuickView *view = nullptr;

    int depth() const { return host->depth(); }
    QQuickItem *top() const { return host->currentScreen(); }
    HomeListState *homeList() const
    {
        // Screens on the stack are its visual children, not its QObject children.
        QQuickItem *list = test::findItem(view->rootObject(), u"homeList"_s);
        // Null both when the item is not found and when its property holds no HomeListState, so a
        // caller has one pointer to check.
        return list ? list->property("listState").value<HomeListState *>() : nullptr;
    }
    // Waits for the stack's transition to settle.
    bool settled() const { return !host->stack()->property("busy").toBool(); }

private Q_SLOTS:
    void init()
    {
        // The argument selects the manual clock, which a test moves with clock->advance() instead
        // of waiting.
        services = std::make_unique<test::TestServices>(true);
        host = std::make_unique<test::ScreenHost>(QSize(400, 800));
        view = &host->view();
        // The first QML error becomes the failure text. The list of errors may be empty, so it is
        // checked before it is indexed.
        QVERIFY2(view->status() == QQuickView::Ready,
                 qPrintable(view->errors().isEmpty() ? QString() : view->errors()[0].toString()));
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    void cleanup()
    {
        view = nullptr;
        // The reverse of init(): the screens go before the services they were built on.
        host.reset();
        services.reset();
    }

    void startsWithTheHomeScreenAlone()
    {
        QCOMPARE(depth(), 1);
        QCOMPARE(top()->property("routeName").toString(), u"/"_s);
        QCOMPARE(view->title(), u"Tarn应用广场"_s);
        QCOMPARE(QLocale().name(), u"en_US"_s);
        QCOMPARE(orvo::test::context().router().routes(), (QStringList{u"/"_s, u"/app-detail"_s}));

        // Material, light, primary blue 0xFF2196F3, as every control inherits it.
        QQuickItem *root = view->rootObject();
        // An attached property such as Material.primary is looked up through the imports of a QML
        // context, hence the context passed to each read.
        QQmlContext *context = qmlContext(root);
        QCOMPARE(QQmlProperty::read(root, u"Material.primary"_s, context).value<QColor>(),
                 QColor(0xFF2196F3));
        QCOMPARE(QQmlProperty::read(top(), u"Material.primary"_s, context).value<QColor>(),
                 QColor(0xFF2196F3));
        QCOMPARE(QQmlProperty::read(root, u"Material.theme"_s, context).toInt(), 0); // Light

        // "/" opens on tarn / 最新: its first page is the 最新 list of tarn.
        HomeListState *list = homeList();
        QVERIFY(list);
        QCOMPARE(list->tab(), u"tarn"_s);
        QCOMPARE(list->env(), u"最新"_s);
    }

    void detailRouteGetsTheVeryRecordAndPops()
    {
        HomeListState *list = homeList();
        // After this step the first page of ten records is in, which the indices 3 and 7 below
        // need.
        services->clock->advance(300);
        QCOMPARE(list->count(), 10);

        for (int i : {3, 7}) { // two cards one after the other, back in between
            const AppRecord record = list->recordAt(i);
            orvo::test::context().router().pushNamed(u"/app-detail"_s, record);
            QTRY_VERIFY(settled());
            QCOMPARE(depth(), 2);
            QCOMPARE(top()->property("routeName").toString(), u"/app-detail"_s);
            const auto argument = top()->property("routeArgument").value<AppRecord>();
            QVERIFY(argument.sameAs(record));
            // Compares the addresses too: an equal copy of the record would pass sameAs() but not
            // this.
            QCOMPARE(argument.record().get(), list->list()[size_t(i)].get());
            // The plain detail page shows the version, and its back control pops it.
            QList<QQuickItem *> items = top()->findChildren<QQuickItem *>();
            QQuickItem *back = nullptr;
            bool versionShown = false;
            for (QQuickItem *item : items) {
                if (item->property("text").toString() == record.version())
                    versionShown = true;
                if (QQmlProperty::read(item, u"Accessible.name"_s, qmlContext(item)).toString() ==
                    u"Back"_s)
                    back = item;
            }
            QVERIFY(versionShown);
            QVERIFY(back);
            QTest::mouseClick(
                view, Qt::LeftButton, {},
                back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
            QTRY_VERIFY(settled());
            QCOMPARE(depth(), 1);
        }
        // The home screen and its list are the same as before.
        QCOMPARE(homeList(), list);
        QCOMPARE(list->count(), 10);
    }

    void pushesThatTheAppNeverMakesAreIgnored()
    {
        // Two different cases: a route that is not registered, then a registered one without the
        // record it needs.
        orvo::test::context().router().pushNamed(u"/nowhere"_s, {});
        orvo::test::context().router().pushNamed(u"/app-detail"_s, {});
        QCoreApplication::processEvents();
        QCOMPARE(depth(), 1);
        orvo::test::context().router().pop(); // the home screen stays at the bottom
        QCOMPARE(depth(), 1);
    }
};

QTEST_MAIN(TestRoutes)
#include "tst_routes.moc"
