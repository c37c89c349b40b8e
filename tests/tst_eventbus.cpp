/*
 * Pins down the event bus's delivery rules and which application context is current. on() returns
 * a Subscription that keeps the handler registered, and fire() only queues, so handlers run once
 * the event loop turns. The tests therefore publish first, then wait with QTRY or process events,
 * and compare what the handlers recorded.
 */
#include "context/appContext.h"
#include "core/milestones.h"
#include "eventBus/home.h"
#include "pages/searchPage.h"
#include "platform/clipboardShare.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "util/args.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvo;

class TestEventBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversOnlyAfterThePublisherReturns()
    {
        EventBus bus;
        // No fired tab has the value -1, so it marks a handler that has not run.
        int seen = -1;
        auto sub = bus.on<TabChange>([&](const TabChange &e) { seen = e.tab; });
        bus.fire(TabChange{3});
        QCOMPARE(seen, -1); // the handler has not run yet
        QTRY_COMPARE(seen, 3);
    }

    // Both events are still pending when the second handler subscribes. Receivers chosen at
    // delivery would give it "x" as well; chosen at publishing, it gets "y" alone.
    void receiversAreTheSubscriptionsAtPublishing()
    {
        EventBus bus;
        QStringList early, late;
        auto a = bus.on<SearchQuery>([&](const SearchQuery &e) { early << e.query; });
        bus.fire(SearchQuery{QStringLiteral("x")});
        auto b = bus.on<SearchQuery>([&](const SearchQuery &e) { late << e.query; });
        bus.fire(SearchQuery{QStringLiteral("y")});
        QTRY_COMPARE(early, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(late, QStringList{QStringLiteral("y")});
    }

    void everyReceiverGetsTheSameObjectInOrder()
    {
        EventBus bus;
        // The addresses are only compared, never dereferenced, as the event objects need not
        // outlive their delivery.
        std::vector<const BarScroll *> seenA, seenB;
        std::vector<double> values;
        auto a = bus.on<BarScroll>([&](const BarScroll &e) {
            seenA.push_back(&e);
            values.push_back(e.animationVal);
        });
        auto b = bus.on<BarScroll>([&](const BarScroll &e) { seenB.push_back(&e); });
        // Quarters are exact in binary, so the doubles can be compared for equality.
        for (int i = 0; i < 5; ++i)
            bus.fire(BarScroll{i / 4.0});
        QTRY_COMPARE(seenB.size(), size_t(5));
        QCOMPARE(seenA, seenB);
        QCOMPARE(values, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    }

    void classFilterPerSubscription()
    {
        EventBus bus;
        int tabs = 0, downloads = 0, records = 0;
        auto a = bus.on<TabChange>([&](const TabChange &) { ++tabs; });
        auto b = bus.on<DownloadEvent>([&](const DownloadEvent &) { ++downloads; });
        auto c = bus.on<AppArguments>([&](const AppArguments &) { ++records; });
        bus.fire(DownloadEvent{10, QStringLiteral("t"), 2});
        // The record is published between two downloads. Once the second download has arrived, the
        // record's turn is over and the counts are final.
        AppArguments productLine;
        productLine.tab = QStringLiteral("mirel");
        productLine.env = QStringLiteral("");
        bus.fire(productLine);
        bus.fire(DownloadEvent{20, QStringLiteral("t"), 2});
        QTRY_COMPARE(downloads, 2);
        QCOMPARE(records, 1);
        QCOMPARE(tabs, 0);
    }

    void destroyedSubscriberNeverRuns()
    {
        EventBus bus;
        struct View
        {
            // The counter lives outside the view so that it can still be read after the view is
            // gone.
            int *hits;
            Subscription sub;
        };
        int hits = 0;
        auto view = std::make_unique<View>(View{&hits, {}});
        view->sub = bus.on<TabChange>([v = view.get()](const TabChange &) { ++*v->hits; });
        bus.fire(TabChange{1});
        view.reset(); // gone with the event still pending: ASan catches a use after free
        int other = 0;
        // Subscribed after the first event, the probe receives just the second. When it has run,
        // the first event's turn has passed, so zero hits is a real result and not an early look.
        auto probe = bus.on<TabChange>([&](const TabChange &) { ++other; });
        bus.fire(TabChange{2});
        QTRY_COMPARE(other, 1);
        QCOMPARE(hits, 0);
        QCOMPARE(bus.subscriptionCount(), 1);
    }

    void handlerMayCancelAnotherDuringDelivery()
    {
        EventBus bus;
        int second = 0;
        // Declared ahead of the first handler, which captures it by reference. That handler
        // subscribes first and runs first, so it cancels this one within the delivery of the same
        // event.
        Subscription b;
        auto a = bus.on<TabChange>([&](const TabChange &) { b.cancel(); });
        b = bus.on<TabChange>([&](const TabChange &) { ++second; });
        bus.fire(TabChange{1});
        // There is no change to wait for when a handler must not run, so the event loop is simply
        // given its turn.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(second, 0);
    }

    void eventsPublishedByAHandlerComeAfter()
    {
        EventBus bus;
        QStringList order;
        auto a = bus.on<TabChange>([&](const TabChange &e) {
            order << QStringLiteral("tab%1").arg(e.tab);
            if (e.tab == 1)
                bus.fire(SearchQuery{QStringLiteral("q")});
        });
        auto b = bus.on<SearchQuery>([&](const SearchQuery &e) { order << e.query; });
        // Both tabs are queued before any handler runs. "q" is published while tab 1 is delivered
        // and so lines up behind tab 2.
        bus.fire(TabChange{1});
        bus.fire(TabChange{2});
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QStringList{QStringLiteral("tab1"), QStringLiteral("tab2"),
                                     QStringLiteral("q")}));
    }

    // A bus owned by the app's objects can go before a subscriber that outlives them (a
    // service dropped later): cancelling then has nothing left to touch.
    void aSubscriptionMayOutliveItsBus()
    {
        // Declared outside the block so that the bus is destroyed first, with one event still
        // pending.
        Subscription sub;
        int seen = 0;
        {
            EventBus bus;
            sub = bus.on<TabChange>([&](const TabChange &) { ++seen; });
            bus.fire(TabChange{1});
        }
        QVERIFY(!sub.isActive());
        sub.cancel();
        QCoreApplication::processEvents();
        QCOMPARE(seen, 0);
    }

    // The app's objects have one owner, the app's context: while a context lives, the views and
    // the QML singleton get it and its objects, and the earlier one is current again once it
    // goes.
    void theCurrentObjectsAreTheLatestOwners()
    {
        test::TestServices outer;
        // The address is taken while the outer context is current, to recognise its bus again
        // after the inner one has gone.
        EventBus *before = &orvo::test::context().bus();
        {
            test::TestServices inner;
            AppContext &objects = inner.context();
            // The factory has to hand out the existing inner context, not build another one.
            QCOMPARE(AppContext::create(nullptr, nullptr), &objects);
            QVERIFY(&objects.bus() != before);
            QCOMPARE(&orvo::test::context().bus(), &objects.bus());
            QCOMPARE(&orvo::test::context().router(), &objects.router());
            QCOMPARE(&orvo::test::context().search(), &objects.search());
            QCOMPARE(&orvo::test::context().shareNotice(), &objects.shareNotice());
            QCOMPARE(&orvo::test::context().milestones(), &objects.milestones());
        }
        QCOMPARE(&orvo::test::context().bus(), before);
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "tst_eventbus.moc"
