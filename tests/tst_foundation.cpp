// Records, tables, timers and the console: the ground every screen stands on.
#include "core/console.h"
#include "core/scheduler.h"
#include "support/manualScheduler.h"
#include "util/args.h"
#include "util/var.h"

#include <QTest>

using namespace orvo;

// Checks the plain data types, the lookup tables, both schedulers and the console capture without
// opening a window. Each private slot is a test of its own that builds everything it needs, so the
// slots share no state and can run alone or in any order. Timing rules are tested on
// ManualScheduler, where advance() moves the time, and on QtScheduler, which needs real waiting
// and a running event loop.
class TestFoundation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void absentAndEmptyTextsDiffer()
    {
        AppArguments event;
        event.tab = QStringLiteral("mirel");
        // Assigning even a null QString engages the optional: env is present but empty, while
        // packageName, never assigned, stays absent.
        event.env = QString();
        QVERIFY(event.env.has_value());
        QVERIFY(event.env->isEmpty());
        QVERIFY(!event.packageName.has_value());
        QCOMPARE(event.id, 0);
    }

    void recordHandlesShareOneObject()
    {
        AppArguments fields;
        fields.id = 7;
        fields.tab = QStringLiteral("tarn");
        fields.env = QStringLiteral("RC");
        fields.packageName = QStringLiteral("RC");
        fields.version = QStringLiteral("11.7 tarn RC");
        auto record = std::make_shared<const AppArguments>(fields);
        AppRecord a(record);
        AppRecord b = a;
        QVERIFY(a.sameAs(b));
        QCOMPARE(b.record().get(), record.get());
        QCOMPARE(b.version(), QStringLiteral("11.7 tarn RC"));
        QCOMPARE(b.groupName(), QString()); // absent reads as a null text
        // sameAs() goes by object identity, not by content: a second object copied from the same
        // record counts as different.
        QVERIFY(!a.sameAs(AppRecord(std::make_shared<const AppArguments>(*record))));
        // QML sees the gadget's properties read-only.
        const QMetaObject &mo = AppRecord::staticMetaObject;
        for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
            QVERIFY2(!mo.property(i).isWritable(), mo.property(i).name());
    }

    void tables()
    {
        QCOMPARE(homeTabs().size(), size_t(6));
        QCOMPARE(homeTabs()[0], QStringLiteral("最新"));
        QCOMPARE(homeTabs()[5], QStringLiteral("Dev"));
        QCOMPARE(buttonBars().size(), size_t(5));
        // The colour reads as AARRGGBB: alpha ff (opaque), red ff, green 7c, blue 00.
        QCOMPARE(buttonBars()[1].color, QRgb(0xffff7c00));
        // The tab titles are reachable in two ways, and this keeps them in step: a bar whose title
        // is changed without titleName() fails here.
        for (const ButtonBar &bar : buttonBars())
            QCOMPARE(titleName(bar.tab), std::optional<QString>(bar.title));
        QCOMPARE(homeTabIndex(QStringLiteral("Test")), std::optional<int>(3));
        QCOMPARE(homeTabIndex(QStringLiteral("Beta")), std::nullopt);
        QCOMPARE(homeTabIndex(QStringLiteral("rc")), std::nullopt);
        QCOMPARE(titleName(QStringLiteral("orvo")), std::nullopt);
        QCOMPARE(titleName(QStringLiteral("pellow")),
                 std::optional<QString>(QStringLiteral("Pellow证券")));

        Tables qml;
        QCOMPARE(qml.homeTabList().size(), 6);
        QCOMPARE(qml.buttonBarList().at(2).toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Pellow证券"));
        // QML gets -1 for an unknown tab, where the C++ lookup gives nullopt.
        QCOMPARE(qml.tabIndex(QStringLiteral("nope")), -1);
    }

    void manualClockFiresInTimeOrder()
    {
        ManualScheduler clock;
        QStringList fired;
        // Added in the reverse of their due order, so that firing in insertion order would fail.
        clock.singleShot(300, nullptr, [&] { fired << QStringLiteral("a300"); });
        clock.singleShot(100, nullptr, [&] { fired << QStringLiteral("b100"); });
        // One millisecond short of 300: only the 100 ms shot is due. The next advance(1) lands
        // exactly on 300, which must already fire.
        clock.advance(299);
        QCOMPARE(fired, QStringList{QStringLiteral("b100")});
        clock.advance(1);
        QCOMPARE(fired, (QStringList{QStringLiteral("b100"), QStringLiteral("a300")}));
        QCOMPARE(clock.now(), 300);
    }

    void periodicTicksCountPeriodsAndStopFromInside()
    {
        ManualScheduler clock;
        QList<qint64> ticks;
        // The callback receives the number of the period, counted from 1, and returns whether to
        // go on; at n = 3 it returns false.
        clock.periodic(50, nullptr, [&](qint64 n) {
            ticks << n;
            return n < 3;
        });
        // 1000 ms would hold 20 periods of 50 ms, so the three ticks show that the return value
        // ended the timer, not the end of the time.
        clock.advance(1000);
        QCOMPARE(ticks, (QList<qint64>{1, 2, 3}));
        QCOMPARE(clock.pendingCount(), 0);
    }

    void timerOfADestroyedContextNeverFires()
    {
        for (bool manual : {true, false}) {
            std::unique_ptr<Scheduler> clock;
            if (manual)
                clock = std::make_unique<ManualScheduler>();
            else
                clock = std::make_unique<QtScheduler>();
            auto context = std::make_unique<QObject>();
            int fired = 0;
            clock->singleShot(5, context.get(), [&] { ++fired; });
            clock->periodic(5, context.get(), [&](qint64) { return ++fired < 100; });
            // Both timers are still pending when their context dies; no time has been advanced and
            // no event loop has run since they were set.
            context.reset();
            // The manual clock is moved by 20 periods of 5 ms; the real one needs the event loop
            // to turn, here for about 6.
            if (manual)
                static_cast<ManualScheduler *>(clock.get())->advance(100);
            else
                QTest::qWait(30);
            QCOMPARE(fired, 0);
        }
    }

    void preciseTimerNeverFiresEarly()
    {
        QtScheduler clock;
        const qint64 start = clock.now();
        // -1 marks "not fired yet", which the wait below polls for.
        qint64 at = -1;
        clock.singleShot(40, nullptr, [&] { at = clock.now(); });
        QTRY_VERIFY(at >= 0);
        // Only the lower bound is checked, since a busy machine may deliver the shot late.
        QVERIFY2(at - start >= 40, qPrintable(QString::number(at - start)));
    }

    void consoleCaptureNests()
    {
        console::Capture outer;
        console::line(QStringLiteral("one"));
        {
            console::Capture inner;
            console::line(QStringLiteral("two"));
            console::error(QStringLiteral("bad"));
            QCOMPARE(inner.lines(), QStringList{QStringLiteral("two")});
            QCOMPARE(inner.errors(), QStringList{QStringLiteral("bad")});
        }
        // The inner capture has ended with its scope, so output reaches the outer one again; "two"
        // must not appear there.
        console::line(QStringLiteral("three"));
        QCOMPARE(outer.lines(), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    }
};

// Creates a QCoreApplication, which is enough for timers and qWait(); a test that needs a window
// cannot go in this class.
QTEST_GUILESS_MAIN(TestFoundation)
#include "tst_foundation.moc"
