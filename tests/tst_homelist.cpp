#include "api/get.h"
#include "components/appCard.h"
#include "core/console.h"
#include "eventBus/home.h"
#include "pages/homeList.h"
#include "pages/scrollWatch.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/screenhost.h"
#include "support/scriptedsource.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>

using namespace orvo;
using namespace Qt::StringLiterals;
using orvo::test::ScriptedSource;
using orvo::test::TestServices;

namespace {

// One HomeList view in a window of its own, as a user sees it.
class ListWindow
{
public:
    explicit ListWindow(const QVariantMap &properties, int height = 800)
        : host({.qml = QStringLiteral("pages/HomeList.qml"),
                .properties = properties,
                .size = QSize(400, height)})
    {
        if (!host.show())
            qFatal("window not exposed");
    }

    QQuickItem *item() const { return host.root(); }
    HomeListState *state() const { return item()->property("listState").value<HomeListState *>(); }
    QQuickItem *listView() const { return item()->property("listView").value<QQuickItem *>(); }
    double offset() const { return state()->scrollOffset(); }
    // Scrolls as a program would. The view re-estimates its start from the cards it builds
    // on the way, so set the position again until it holds.
    void scrollTo(double offset)
    {
        for (int pass = 0; pass < 4 && std::abs(this->offset() - offset) > 0.01; ++pass)
            listView()->setProperty("contentY",
                                    listView()->property("originY").toDouble() + offset);
    }
    double maxOffset() const
    {
        return std::max(0.0,
                        listView()->property("contentHeight").toDouble() - listView()->height());
    }

    // The built positions, top to bottom: their kinds.
    QStringList kinds() const
    {
        QList<QQuickItem *> slots;
        const auto rows = test::builtRows(listView());
        for (QQuickItem *row : rows) {
            if (row->property("kind").isValid() && row->isVisible())
                slots.append(row);
        }
        std::sort(slots.begin(), slots.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList kinds;
        for (QQuickItem *slot : slots)
            kinds.append(slot->property("kind").toString());
        return kinds;
    }
    // The views built in the positions of one kind (not those waiting in the view's pool).
    QList<QQuickItem *> built(const QString &kind) const
    {
        QList<QQuickItem *> items;
        const auto rows = test::builtRows(listView());
        for (QQuickItem *row : rows) {
            if (row->isVisible() && row->property("kind").toString() == kind)
                if (auto *loaded = row->property("item").value<QQuickItem *>())
                    items.append(loaded);
        }
        return items;
    }

    void drag(const QList<QPoint> &path)
    {
        QTest::mousePress(&host.view(), Qt::LeftButton, {}, path.first());
        for (qsizetype i = 1; i < path.size(); ++i)
            QTest::mouseMove(&host.view(), path[i]);
        QTest::mouseRelease(&host.view(), Qt::LeftButton, {}, path.last());
    }
    // A straight drag in small steps.
    void drag(QPoint from, QPoint to, int steps = 12)
    {
        QList<QPoint> path;
        for (int i = 0; i <= steps; ++i)
            path.append(from + (to - from) * i / steps);
        drag(path);
    }
    // The built card that shows the list's record at `index`, if any.
    QQuickItem *cardOf(int index) const
    {
        const AppRecord record = state()->recordAt(index);
        const auto cards = built(QStringLiteral("card"));
        for (QQuickItem *card : cards)
            if (card->property("appInfo").value<AppRecord>().sameAs(record))
                return card;
        return nullptr;
    }
    // Moves the content on screen by `pixels` (the offset may move by a little more or less:
    // the view re-estimates its start from the cards it builds).
    void scrollBy(double pixels)
    {
        listView()->setProperty("contentY", listView()->property("contentY").toDouble() + pixels);
    }
    // The position at the top edge of the view and how far into it the view is scrolled.
    std::pair<int, double> topPosition() const
    {
        const double contentY = listView()->property("contentY").toDouble();
        int index = -1;
        QMetaObject::invokeMethod(listView(), "indexAt", Q_RETURN_ARG(int, index),
                                  Q_ARG(qreal, 10.0), Q_ARG(qreal, contentY));
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(listView(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                                  Q_ARG(int, index));
        return {index, item ? contentY - item->y() : -1.0};
    }
    // Lets the window draw one more frame, so that every pending polish has been applied.
    void nextFrame()
    {
        QSignalSpy frames(&host.view(), &QQuickWindow::frameSwapped);
        host.view().update();
        QVERIFY(frames.wait());
    }
    void wheel(int angleDelta)
    {
        const QPoint pos(host.view().width() / 2, host.view().height() / 2);
        QWheelEvent event(pos, host.view().mapToGlobal(pos), QPoint(), QPoint(0, angleDelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&host.view(), &event);
    }

    test::ScreenHost host;
};

QVariantMap homeList(const QString &tab, const QString &env)
{
    return {{QStringLiteral("tab"), tab}, {QStringLiteral("env"), env}};
}

QVariantMap searchList(const QString &query)
{
    return {{QStringLiteral("tab"), QStringLiteral("tarn")},
            {QStringLiteral("env"), QStringLiteral("最新")},
            {QStringLiteral("search"), true},
            {QStringLiteral("query"), query}};
}

AppArguments productLine(const QString &tab)
{
    AppArguments e;
    e.tab = tab;
    e.env = QString();
    return e;
}

QStringList metricLines(const QStringList &lines)
{
    static const QRegularExpression form(
        QStringLiteral("^-?\\d+\\.\\d+-----(-?\\d+\\.\\d+)----count20 ---- total \\d+$"));
    QStringList out;
    for (const QString &l : lines)
        if (form.match(l).hasMatch())
            out.append(l);
    return out;
}

} // namespace

class TestHomeList : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServices> services;
    std::shared_ptr<ScriptedSource> source;

    void load() { services->clock->advance(300); }

private Q_SLOTS:
    void init()
    {
        services = std::make_unique<TestServices>(true);
        source = std::make_shared<ScriptedSource>();
        services->setCatalogueSource(source);
        HomeListState::forgetScrollOffsets();
    }
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        services.reset();
        source.reset();
    }

    void offsetText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << u"0.0"_s;
        QTest::newRow("negative zero") << -0.0 << u"0.0"_s;
        QTest::newRow("half") << 1634.5 << u"1634.5"_s;
        QTest::newRow("integral") << 700.0 << u"700.0"_s;
        QTest::newRow("pulled") << -12.25 << u"-12.25"_s;
        QTest::newRow("tenth") << 0.1 << u"0.1"_s;
        QTest::newRow("more than six digits") << 123456.789 << u"123456.789"_s;
        QTest::newRow("third") << 1.0 / 3 << u"0.3333333333333333"_s;
        QTest::newRow("tiny") << 1e-7 << u"0.0000001"_s;
        QTest::newRow("2^53") << 9007199254740992.0 << u"9007199254740992.0"_s;
    }
    void offsetText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(orvo::offsetText(value), text);
        QCOMPARE(orvo::offsetText(value).toDouble(), value == 0 ? 0.0 : value);
    }

    void noEmptyRowOnTheWayToTheFirstPage()
    {
        // A list is about to load until its first page is in. Reported empty on the way (its
        // view completes before the state makes the request; the load ends before the records
        // change), the view would build an empty card only to drop it.
        const auto kindAt = [](const HomeListState &state, int row) {
            return state.data(state.index(row), HomeListState::KindRole).toString();
        };
        HomeListState notAsked;
        QCOMPARE(notAsked.rowCount(), 1);
        QCOMPARE(kindAt(notAsked, 0), u"loading"_s);

        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        HomeListState *state = w.state();
        QStringList seen;
        const auto record = [&] {
            for (int row = 0; row < state->rowCount(); ++row)
                seen << kindAt(*state, row);
        };
        connect(state, &QAbstractItemModel::dataChanged, this, record);
        connect(state, &QAbstractItemModel::modelReset, this, record);
        services->clock->advance(300);
        QCOMPARE(state->rowCount(), 11);
        QVERIFY(seen.contains(u"card"_s));
        QVERIFY2(!seen.contains(u"empty"_s), qPrintable(seen.join(u' ')));
    }

    void firstViewShowsLoadingThenTenCards_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<bool>("iconCard");
        QTest::newRow("最新") << QStringLiteral("最新") << true;
        QTest::newRow("RC") << QStringLiteral("RC") << false;
    }
    void firstViewShowsLoadingThenTenCards()
    {
        QFETCH(QString, env);
        QFETCH(bool, iconCard);
        console::Capture capture;
        ListWindow w(homeList(QStringLiteral("tarn"), env));
        QTRY_COMPARE(w.kinds(), QStringList{QStringLiteral("loading")});
        QVERIFY(w.state()->isLoading());
        QCOMPARE(source->calls.size(), size_t(1));
        QCOMPARE(source->calls[0].tab, QStringLiteral("tarn"));
        QCOMPARE(source->calls[0].env, env);
        QCOMPARE(source->calls[0].page, qint64(1));
        QVERIFY(!source->calls[0].query);

        services->clock->advance(299);
        QVERIFY(w.state()->isLoading());
        QVERIFY(capture.lines().isEmpty());
        services->clock->advance(1);
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("10")});
        QVERIFY(!w.state()->isLoading());
        QCOMPARE(w.state()->rowCount(), 11);
        QCOMPARE(w.state()->total(), qint64(100));
        // Only what is in view is built; every built card is a card, none is a spinner.
        QTRY_VERIFY(!w.built(QStringLiteral("card")).isEmpty());
        QVERIFY(w.built(QStringLiteral("loading")).isEmpty());
        const auto cards = w.built(QStringLiteral("card"));
        QVERIFY(cards.size() < 10);
        for (QQuickItem *card : cards)
            QCOMPARE(card->property("iconCard").toBool(), iconCard);
        // The card at the top holds the list's own first record, not a copy.
        QVERIFY(std::any_of(cards.begin(), cards.end(), [&](QQuickItem *card) {
            return card->property("appInfo").value<AppRecord>().sameAs(w.state()->recordAt(0));
        }));
        // Scrolled to the end, the last position is an empty view of no size.
        w.scrollTo(w.maxOffset());
        QTRY_COMPARE(w.kinds().last(), QStringLiteral("end"));
        QVERIFY(w.built(QStringLiteral("end")).isEmpty());
    }

    void pagingCheck_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("fromEnd"); // pixels above the end; -1: at the very top
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("asks");
        QTest::newRow("at the very end") << false << qint64(100) << 0.0 << false << true;
        // The last card is cut by the view's edge and the empty end row is not built.
        QTest::newRow("near the end") << false << qint64(100) << 60.0 << false << true;
        QTest::newRow("far from the end") << false << qint64(100) << 250.0 << false << false;
        QTest::newRow("at the top") << false << qint64(100) << -1.0 << false << false;
        QTest::newRow("while loading") << false << qint64(100) << 0.0 << true << false;
        QTest::newRow("search list") << true << qint64(100) << 0.0 << false << false;
        QTest::newRow("holds all") << false << qint64(10) << 0.0 << false << false;
        QTest::newRow("total 20, holds 10") << false << qint64(20) << 0.0 << false << true;
    }
    void pagingCheck()
    {
        QFETCH(bool, search);
        QFETCH(qint64, total);
        QFETCH(double, fromEnd);
        QFETCH(bool, loading);
        QFETCH(bool, asks);
        source->total = total;
        console::Capture capture;
        const bool top = fromEnd < 0;
        // A tall window when the top must also be within reach of the end.
        ListWindow w(search ? searchList(u"q"_s) : homeList(u"tarn"_s, u"RC"_s), top ? 1700 : 800);
        load();
        QTRY_VERIFY(w.state()->count() == 10);
        if (!top) {
            QMetaObject::invokeMethod(w.listView(), "positionViewAtEnd");
            w.scrollBy(-fromEnd);
        }
        const double at = w.offset();
        if (loading)
            w.state()->refresh();
        const size_t before = source->calls.size();
        capture.clear();
        w.state()->onUserScrollDirection();

        QCOMPARE(source->calls.size(), before + (asks ? 1 : 0));
        if (asks) {
            QCOMPARE(source->calls.back().page, qint64(2));
            QVERIFY(!source->calls.back().query);
            load();
            QCOMPARE(w.state()->count(), 20);
            QCOMPARE(capture.lines().last(), QStringLiteral("20"));
        }
        if (search) {
            QVERIFY(capture.lines().isEmpty());
            return;
        }
        static const QRegularExpression form(
            u"^(\\d+\\.\\d+)-----(\\d+\\.\\d+)----count20 ---- total (\\d+)$"_s);
        const auto metrics = form.match(capture.lines().first());
        QVERIFY2(metrics.hasMatch(), qPrintable(capture.lines().first()));
        const double max = metrics.captured(1).toDouble();
        QCOMPARE(metrics.captured(2).toDouble(), at);
        QCOMPARE(metrics.captured(3), QString::number(total));
        if (top) {
            QCOMPARE(max, 0.0);
            QCOMPARE(at, 0.0);
        } else {
            // The maximum is where the list really ends, also while its last row is unbuilt.
            QVERIFY2(std::abs(max - at - fromEnd) < 0.5, qPrintable(capture.lines().first()));
        }
    }

    void pagingStopsWhenTheListHoldsTheTotal()
    {
        ListWindow w(homeList(u"tarn"_s, u"Dev"_s));
        load();
        for (int i = 0; i < 12; ++i) {
            QTRY_VERIFY(w.maxOffset() > 0);
            w.scrollTo(w.maxOffset());
            w.state()->onUserScrollDirection();
            load();
        }
        QCOMPARE(w.state()->count(), 100);
        QCOMPARE(source->calls.size(), size_t(10));
        // Further pages are appended after the first ten, in the catalogue's order.
        for (int i = 0; i < 100; ++i)
            QCOMPARE(w.state()->recordAt(i).id(), i);
    }

    // A catalogue that lies about its pages: the next page is counted from the request, a
    // build already shown is not shown again, and a page that adds nothing ends the paging
    // until the list's next first page.
    void aLyingCatalogueCannotKeepTheListPaging_data()
    {
        QTest::addColumn<qint64>("claimedPage");
        QTest::addColumn<bool>("repeatFirstPage");
        QTest::addColumn<QList<qint64>>("pagesAsked");
        QTest::addColumn<int>("count");
        // Every answer calls itself page 1 but holds the page asked for.
        QTest::newRow("always says page 1")
            << qint64(1) << false << QList<qint64>{1, 2, 3, 4, 5, 6} << 60;
        // Every answer is page 1 again: the second page adds nothing and is the last asked.
        QTest::newRow("always page 1") << qint64(1) << true << QList<qint64>{1, 2} << 10;
        QTest::newRow("page 1 called page 7") << qint64(7) << true << QList<qint64>{1, 2} << 10;
    }
    void aLyingCatalogueCannotKeepTheListPaging()
    {
        QFETCH(qint64, claimedPage);
        QFETCH(bool, repeatFirstPage);
        QFETCH(QList<qint64>, pagesAsked);
        QFETCH(int, count);
        source->total = 1'000'000'000;
        source->claimedPage = claimedPage;
        source->repeatFirstPage = repeatFirstPage;
        ListWindow w(homeList(u"tarn"_s, u"Dev"_s));
        load();
        const auto restAtTheEnd = [&] {
            for (int i = 0; i < 5; ++i) {
                QTRY_VERIFY(w.maxOffset() > 0);
                w.scrollTo(w.maxOffset());
                w.state()->onUserScrollDirection();
                load();
            }
        };
        restAtTheEnd();
        QList<qint64> asked;
        for (const auto &call : source->calls)
            asked.append(call.page);
        QCOMPARE(asked, pagesAsked);
        QCOMPARE(w.state()->count(), count);
        QCOMPARE(w.state()->page(), pagesAsked.last());
        // Every build once, in the order it first came.
        for (int i = 0; i < count; ++i)
            QCOMPARE(w.state()->recordAt(i).id(), i);
        if (!repeatFirstPage)
            return;
        // A refresh asks the question anew: one further page, no more.
        w.state()->refresh();
        load();
        restAtTheEnd();
        QCOMPARE(source->calls.size(), size_t(4));
        QCOMPARE(source->calls[2].page, qint64(1));
        QCOMPARE(source->calls[3].page, qint64(2));
        QCOMPARE(w.state()->count(), 10);
    }

    // A build is known by its id: one that a page names twice, or that an earlier page
    // already brought, is shown once.
    void eachBuildIsShownOnce()
    {
        source->total = 100;
        source->answerWith = [](const ScriptedSource::Call &call) {
            auto page = std::make_shared<AppList>();
            page->total = 100;
            page->page = call.page;
            const auto add = [&](qint64 id, const QString &version) {
                page->list.push_back(test::Record().id(id).version(version));
            };
            if (call.page == 1) {
                add(1, u"a"_s);
                add(2, u"b"_s);
                add(1, u"a again"_s);
                for (int id = 3; id < 12; ++id)
                    add(id, u"%1"_s.arg(id));
            } else {
                add(2, u"b again"_s);
                add(12, u"l"_s);
                add(12, u"l again"_s);
            }
            return page;
        };
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        QCOMPARE(w.state()->count(), 11);
        QCOMPARE(w.state()->recordAt(0).version(), u"a"_s);
        QCOMPARE(w.state()->recordAt(1).version(), u"b"_s);
        QCOMPARE(w.state()->recordAt(2).id(), 3);
        QTRY_VERIFY(w.maxOffset() > 0);
        w.scrollTo(w.maxOffset());
        w.state()->onUserScrollDirection();
        load();
        QCOMPARE(w.state()->count(), 12);
        QCOMPARE(w.state()->recordAt(11).version(), u"l"_s);
    }

    // However many builds a catalogue has, a list holds the cap and then says so, in a row
    // after its last card, and asks for nothing more.
    void aListStopsAtItsCap()
    {
        source->total = 1'000'000'000;
        source->pageSize = 40'000;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        for (int i = 0; i < 4; ++i) {
            QTRY_VERIFY(w.maxOffset() > 0);
            QMetaObject::invokeMethod(w.listView(), "positionViewAtEnd");
            w.state()->onUserScrollDirection();
            load();
        }
        QCOMPARE(source->calls.size(), size_t(3));
        QCOMPARE(w.state()->count(), int(HomeListState::kMaxRecords));
        QVERIFY(w.state()->full());
        QCOMPARE(w.state()->recordAt(int(HomeListState::kMaxRecords) - 1).id(),
                 HomeListState::kMaxRecords - 1);
        QMetaObject::invokeMethod(w.listView(), "positionViewAtEnd");
        QTRY_COMPARE(w.kinds().last(), u"full"_s);
        const auto rows = w.built(u"full"_s);
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first()->isVisible() && rows.first()->height() > 0);
        QCOMPARE(rows.first()->property("text").toString(),
                 u"列表已达 100000 个构建的上限，不再加载更多"_s);
        QCOMPARE(rows.first()->property("textFormat").toInt(), int(Qt::PlainText));
        const QString name =
            QAccessible::queryAccessibleInterface(rows.first())->text(QAccessible::Name);
        QCOMPARE(name, rows.first()->property("text").toString());
        // A new first page starts below the cap again.
        w.state()->refresh();
        load();
        QCOMPARE(w.state()->count(), 40'000);
        QVERIFY(!w.state()->full());
    }

    void wheelScrollEndsInARestThatPages()
    {
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        // Just out of the end's reach, so that the start of the motion asks for nothing and
        // one wheel notch (about 60 pixels) brings the end within reach.
        QMetaObject::invokeMethod(w.listView(), "positionViewAtEnd");
        w.scrollBy(-130);
        capture.clear();
        const double before = w.offset();
        w.wheel(-120); // towards the end
        QTRY_VERIFY(w.offset() > before);
        // Rest comes when the wheel falls quiet (on the scheduler's clock) or the motion it
        // started ends.
        QTRY_VERIFY([&] {
            services->clock->advance(ScrollWatch::kWheelSettleMs);
            return metricLines(capture.lines()).size() == 2; // direction set, then rest
        }());
        QCOMPARE(source->calls.size(), size_t(2));
        QCOMPARE(source->calls.back().page, qint64(2));
    }

    void dragReportsStartReversalAndRest()
    {
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        QTRY_VERIFY(w.maxOffset() > 300);
        capture.clear();
        // Up (content moves towards the end), then back down, then hold still and let go.
        QList<QPoint> path;
        for (int y = 600; y >= 300; y -= 20)
            path.append(QPoint(200, y));
        for (int y = 320; y <= 400; y += 20)
            path.append(QPoint(200, y));
        path.append(path.last());
        w.drag(path);
        QTRY_VERIFY(!w.listView()->property("moving").toBool());
        const QStringList metrics = metricLines(capture.lines());
        QCOMPARE(metrics.size(), 3);
        // No paging: the rest is far from the end.
        QCOMPARE(source->calls.size(), size_t(1));
    }

    // Only the user's scrolling writes the scroll line: pressing a card's control, also on a
    // card the view's edge cuts, neither scrolls the list nor writes it.
    void pressingACardControlWritesNoScrollLine()
    {
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        QTRY_VERIFY(w.maxOffset() > 300);
        int pressed = 0;
        const auto cards = w.built(u"card"_s);
        for (QQuickItem *card : cards) {
            auto *button = test::findItem(card, u"downloadButton"_s);
            QVERIFY(button);
            const QPointF centre =
                button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            if (centre.y() < 0 || centre.y() >= w.host.view().height())
                continue;
            capture.clear();
            const double before = w.offset();
            test::clickItem(button);
            QVERIFY2(metricLines(capture.lines()).isEmpty(),
                     qPrintable(capture.lines().join(u'|')));
            QCOMPARE(w.offset(), before);
            ++pressed;
        }
        QVERIFY(pressed >= 2);
        // A drag that starts on a card's control is the user's scrolling: it writes the line.
        capture.clear();
        auto *button = test::findItem(w.cardOf(0), u"downloadButton"_s);
        const QPoint from =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        w.drag(from, from - QPoint(0, 200));
        QTRY_VERIFY(!w.listView()->property("moving").toBool());
        QCOMPARE(metricLines(capture.lines()).size(), 2); // started, came to rest
        QVERIFY(w.offset() > 0);
    }

    void tappingACardOpensItsOwnRecord_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("target");
        QTest::newRow("text block") << u"RC"_s << u"textBlock"_s;
        QTest::newRow("text block, 最新") << u"最新"_s << u"textBlock"_s;
        QTest::newRow("logo, 最新") << u"最新"_s << u"logo"_s;
    }
    void tappingACardOpensItsOwnRecord()
    {
        QFETCH(QString, env);
        QFETCH(QString, target);
        ListWindow w(homeList(u"tarn"_s, env));
        load();
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = w.cardOf(1)));
        auto *part = card->findChild<QQuickItem *>(target);
        QVERIFY(part);
        QSignalSpy pushes(&orvo::test::context().router(), &Router::pushRequested);
        test::clickItem(part);
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes[0][0].toString(), u"/app-detail"_s);
        // The list's own record object, not a copy of it.
        QCOMPARE(pushes[0][2].value<AppRecord>().record().get(), w.state()->list()[1].get());
        QVERIFY(w.state()->list()[0].get() != w.state()->list()[1].get());
    }

    void aReusedCardShowsOnlyItsOwnBuildsState()
    {
        source->distinctPackages = true;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        QPointer<QQuickItem> card;
        // Not the first card: the view keeps its current item (the first) built.
        QTRY_VERIFY((card = w.cardOf(1)));
        const auto label = [&] {
            return orvo::test::findItem(card, u"downloadLabel"_s)->property("text").toString();
        };
        auto *state = card->property("cardState").value<AppCardState *>();
        // Build A downloads, its notes unfolded.
        state->download();
        QVERIFY(state->taskId());
        const QString task = *state->taskId();
        orvo::test::context().bus().fire(DownloadEvent{40, task, int(DownloadStatus::Running)});
        state->toggleExpanded();
        QTRY_COMPARE(label(), u"下载中 40%"_s);
        // Scrolled away a little at a time, the view hands the same card to a build further
        // down.
        const auto reused = [&] {
            return card && card->isVisible() &&
                   !card->property("appInfo").value<AppRecord>().sameAs(w.state()->recordAt(1));
        };
        for (int step = 0; step < 40 && card && !reused(); ++step) {
            w.scrollBy(40);
            w.nextFrame();
        }
        // The view may also drop the card (A's card is taller by its "取消" line); a card it
        // hands on shows the new build's state only.
        QVERIFY(!card || reused());
        if (card) {
            QCOMPARE(label(), u"下载"_s);
            QVERIFY(!state->downloading());
            QVERIFY(!state->expanded());
            QVERIFY(!state->taskId());
        }
        // Build A's task goes on; no card of another build shows it.
        orvo::test::context().bus().fire(DownloadEvent{60, task, int(DownloadStatus::Running)});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (card) {
            QCOMPARE(label(), u"下载"_s);
            QCOMPARE(state->progress(), -1);
        }
        // Scrolled back, build A's card shows how far its download has come meanwhile.
        const auto showsA = [&]() -> QQuickItem * {
            QQuickItem *c = w.cardOf(1);
            return c && c->isVisible() ? c : nullptr;
        };
        for (int step = 0; step < 80 && !showsA(); ++step) {
            w.scrollBy(-40);
            w.nextFrame();
        }
        QQuickItem *back = showsA();
        QVERIFY(back);
        QCOMPARE(orvo::test::findItem(back, u"downloadLabel"_s)->property("text").toString(),
                 u"下载中 60%"_s);
    }

    // A download's outcome stays until the list that shows it reloads; a running download
    // goes on through the reload.
    void aReloadEndsTheDownloadOutcomes()
    {
        source->distinctPackages = true;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        const auto stateOf = [&](int index) -> AppCardState * {
            QQuickItem *card = w.cardOf(index);
            return card ? card->property("cardState").value<AppCardState *>() : nullptr;
        };
        QTRY_VERIFY(stateOf(1) && stateOf(2));
        stateOf(1)->download();
        stateOf(2)->download();
        const QString done = *stateOf(1)->taskId();
        orvo::test::context().bus().fire(DownloadEvent{100, done, int(DownloadStatus::Complete)});
        QTRY_VERIFY(stateOf(1)->succeeded());
        QVERIFY(stateOf(2)->cancellable());

        w.state()->refresh();
        load();
        QTRY_VERIFY(stateOf(1) && stateOf(2));
        QVERIFY(!stateOf(1)->outcomeShown());
        QCOMPARE(stateOf(1)->downloadLabel(), u"下载"_s);
        QVERIFY(stateOf(2)->cancellable());
    }

    void pullToRefresh_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("home, cards fill the list") << false << 800;
        QTest::newRow("home, cards do not fill the list") << false << 2400;
        QTest::newRow("search list ends at once") << true << 800;
    }
    void pullToRefresh()
    {
        QFETCH(bool, search);
        QFETCH(int, windowHeight);
        ListWindow w(search ? searchList(QStringLiteral("q")) : homeList(u"tarn"_s, u"RC"_s),
                     windowHeight);
        load();
        QTRY_VERIFY(w.state()->count() == 10);
        // Another load runs when the pull starts; the refresh waits for its own.
        orvo::test::context().bus().fire(productLine(QStringLiteral("tarn")));
        QTRY_COMPARE(source->calls.size(), size_t(2));
        services->clock->advance(100);

        w.drag(QPoint(200, 100), QPoint(200, 400));
        if (search) {
            QVERIFY(!w.state()->refreshing());
            QCOMPARE(source->calls.size(), size_t(2));
            return;
        }
        QVERIFY(w.state()->refreshing());
        QCOMPARE(source->calls.size(), size_t(3));
        QCOMPARE(source->calls.back().page, qint64(1));
        QVERIFY(!source->calls.back().query);
        auto *indicator = w.item()->findChild<QQuickItem *>(QStringLiteral("refreshIndicator"));
        QVERIFY(indicator && indicator->isVisible());
        services->clock->advance(200); // the product-line load completes
        QVERIFY(w.state()->refreshing());
        services->clock->advance(100); // the refresh's own load completes
        QVERIFY(!w.state()->refreshing());
        QTRY_VERIFY(!indicator->isVisible());
    }

    void shortPullDoesNotRefresh()
    {
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        w.drag(QPoint(200, 100), QPoint(200, 140), 4);
        QVERIFY(!w.state()->refreshing());
        QCOMPARE(source->calls.size(), size_t(1));
    }

    void searchQueryEvents()
    {
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        capture.clear();
        orvo::test::context().bus().fire(SearchQuery{QStringLiteral("fastlane")});
        QTRY_COMPARE(source->calls.size(), size_t(2));
        QCOMPARE(source->calls.back().query, OptText(QStringLiteral("fastlane")));
        QCOMPARE(source->calls.back().tab, QStringLiteral("tarn"));
        QCOMPARE(source->calls.back().env, QStringLiteral("RC"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("fastlane")});
        load();

        // "" empties the list without a load; the placeholder shows instead of cards.
        orvo::test::context().bus().fire(SearchQuery{QString()});
        QTRY_COMPARE(w.state()->count(), 0);
        QCOMPARE(capture.lines().last(), QString());
        QCOMPARE(source->calls.size(), size_t(2));
        QVERIFY(!w.state()->isLoading());
        QTRY_COMPARE(w.kinds(), QStringList{QStringLiteral("empty")});
        QCOMPARE(w.built(QStringLiteral("empty")).size(), 1);
    }

    void productLineEvents_data()
    {
        QTest::addColumn<QString>("eventTab");
        QTest::addColumn<bool>("loads");
        QTest::newRow("empty key is ignored") << QString() << false;
        QTest::newRow("mirel") << QStringLiteral("mirel") << true;
    }
    void productLineEvents()
    {
        QFETCH(QString, eventTab);
        QFETCH(bool, loads);
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"Feature"_s));
        load();
        capture.clear();
        orvo::test::context().bus().fire(productLine(eventTab));
        // A second event that certainly acts, to know the first one was handled.
        orvo::test::context().bus().fire(SearchQuery{QStringLiteral("mark")});
        QTRY_COMPARE(capture.lines().size(), 1);
        QCOMPARE(source->calls.size(), size_t(loads ? 3 : 2));
        if (loads) {
            QCOMPARE(source->calls[1].tab, eventTab);
            QCOMPARE(source->calls[1].env, QStringLiteral("Feature"));
            QCOMPARE(source->calls[1].page, qint64(1));
            QVERIFY(!source->calls[1].query);
        }
    }

    void changingTheTabAloneLoadsNothing()
    {
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        w.item()->setProperty("tab", QStringLiteral("mirel"));
        QCOMPARE(w.state()->tab(), QStringLiteral("mirel"));
        QCoreApplication::processEvents();
        QCOMPARE(source->calls.size(), size_t(1));
    }

    void discardedListReactsToNothing()
    {
        console::Capture capture;
        auto w = std::make_unique<ListWindow>(homeList(u"tarn"_s, u"RC"_s));
        load();
        // A witness list that stays, to know when the events have been delivered.
        ListWindow witness(homeList(u"tarn"_s, u"Test"_s));
        load();
        capture.clear();
        const size_t before = source->calls.size();
        orvo::test::context().bus().fire(productLine(QStringLiteral("mirel")));
        orvo::test::context().bus().fire(SearchQuery{QStringLiteral("late")});
        delete w->item(); // discarded after publishing, before delivery
        QTRY_COMPARE(source->calls.size(), before + 2); // the witness's two loads only
        QCOMPARE(std::count_if(source->calls.begin(), source->calls.end(),
                               [](const auto &call) { return call.env == u"RC"_s; }),
                 1); // only its own first load
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("late")});
    }

    void loadCompletingAfterDiscardWritesOnlyTheCount_data()
    {
        QTest::addColumn<bool>("loadedFirst");
        QTest::addColumn<QString>("line");
        QTest::newRow("list held ten") << true << QStringLiteral("10");
        QTest::newRow("list held none") << false << QStringLiteral("0");
    }
    void loadCompletingAfterDiscardWritesOnlyTheCount()
    {
        QFETCH(bool, loadedFirst);
        QFETCH(QString, line);
        console::Capture capture;
        auto w = std::make_unique<ListWindow>(homeList(u"tarn"_s, u"RC"_s));
        if (loadedFirst) {
            load();
            w->state()->refresh();
        }
        capture.clear();
        w.reset();
        load();
        QCOMPARE(capture.lines(), QStringList{line});
    }

    void failedLoadShowsTheReasonAndRetries()
    {
        source->failWith = QStringLiteral("Connection refused");
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        QVERIFY(!w.state()->isLoading());
        QVERIFY(w.state()->loadFailed());
        QTRY_COMPARE(w.kinds(), QStringList{QStringLiteral("failed")});
        QVERIFY(w.built(QStringLiteral("empty")).isEmpty());
        QQuickItem *failure = w.built(QStringLiteral("failed")).first();
        QStringList texts;
        QQuickItem *retry = nullptr;
        for (QQuickItem *child : failure->childItems()) {
            texts.append(child->property("text").toString());
            if (child->property("text").toString() == QStringLiteral("重试"))
                retry = child;
        }
        QVERIFY(texts.contains(QStringLiteral("无法连接到应用目录")));
        QVERIFY(texts.contains(QStringLiteral("Connection refused")));
        QVERIFY(!texts.contains(QStringLiteral("暂时还没有内容哦")));
        QVERIFY(capture.errors().join(QLatin1Char('\n')).contains(u"Connection refused"_s));

        source->failWith.clear();
        QVERIFY(retry);
        test::clickItem(retry);
        QCOMPARE(source->calls.size(), size_t(2));
        QVERIFY(w.state()->isLoading());
        load();
        QCOMPARE(w.state()->count(), 10);
        QVERIFY(!w.state()->loadFailed());
    }

    void failedRefreshKeepsTheRecordsAndEnds()
    {
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        source->failWith = QStringLiteral("timeout");
        w.state()->refresh();
        QVERIFY(w.state()->refreshing());
        load();
        QVERIFY(!w.state()->refreshing());
        QVERIFY(!w.state()->isLoading());
        QCOMPARE(w.state()->count(), 10);
        QTRY_VERIFY(!w.kinds().contains(QStringLiteral("failed")));
    }

    // Answers that arrive out of order: a list shows the answer to its latest question only.
    // Each row gives the completion order of three first-page requests ("n" from the list's
    // start, then "ni" and "nig" from the search texts); the order of the count lines follows.
    void onlyTheLatestQuestionsAnswerIsApplied_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("in order") << QList<int>{0, 1, 2};
        QTest::newRow("reversed") << QList<int>{2, 1, 0};
        QTest::newRow("latest in the middle") << QList<int>{1, 2, 0};
        QTest::newRow("oldest first, latest last") << QList<int>{0, 2, 1};
        QTest::newRow("latest first") << QList<int>{2, 0, 1};
        QTest::newRow("middle first") << QList<int>{1, 0, 2};
    }
    void onlyTheLatestQuestionsAnswerIsApplied()
    {
        QFETCH(QList<int>, order);
        const QStringList texts{u"n"_s, u"ni"_s, u"nig"_s};
        source->markAnswers = true;
        // Request i completes at 100 * (its place in `order` + 1) ms after the last request.
        for (int i = 0; i < 3; ++i)
            source->script.push_back({int(100 * (order.indexOf(i) + 1)), {}});
        console::Capture capture;
        QVariantMap props = searchList(texts[0]);
        props[u"env"_s] = QString();
        ListWindow w(props);
        orvo::test::context().bus().fire(SearchQuery{texts[1]});
        orvo::test::context().bus().fire(SearchQuery{texts[2]});
        QTRY_COMPARE(source->calls.size(), size_t(3));

        QStringList expected{texts[1], texts[2]};
        bool latestIn = false;
        for (int step = 0; step < 3; ++step) {
            services->clock->advance(100);
            latestIn = latestIn || order[step] == 2;
            // Never an older text's records, and loading until every answer is in.
            if (latestIn)
                QCOMPARE(w.state()->recordAt(0).buildName(), u"q=nig p=1"_s);
            else
                QCOMPARE(w.state()->count(), 0);
            QCOMPARE(w.state()->isLoading(), step < 2);
            expected.append(latestIn ? u"10"_s : u"0"_s);
        }
        QCOMPARE(capture.lines(), expected);
        QCOMPARE(w.state()->count(), 10);
        QTRY_VERIFY(!w.kinds().contains(u"loading"_s));
    }

    // A load that was overtaken by a newer question (a product-line change) changes nothing
    // when it completes: neither a refresh nor a further page of the old product line.
    void anOvertakenLoadChangesNothing_data()
    {
        QTest::addColumn<bool>("furtherPage");
        QTest::newRow("refresh") << false;
        QTest::newRow("further page") << true;
    }
    void anOvertakenLoadChangesNothing()
    {
        QFETCH(bool, furtherPage);
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s), 400);
        load();
        QCOMPARE(w.state()->count(), 10);
        capture.clear();
        source->script.push_back({900, {}}); // the slow refresh or further page
        if (furtherPage) {
            QTRY_VERIFY(w.maxOffset() > 100);
            w.scrollTo(w.maxOffset());
            w.state()->onUserScrollDirection();
            QCOMPARE(source->calls.back().page, qint64(2));
        } else {
            w.state()->refresh();
        }
        orvo::test::context().bus().fire(productLine(u"mirel"_s)); // answered after 300 ms
        QTRY_COMPARE(source->calls.size(), size_t(3));
        services->clock->advance(300);
        QCOMPARE(w.state()->count(), 10);
        QCOMPARE(w.state()->recordAt(0).tab(), u"mirel"_s);
        QVERIFY(w.state()->isLoading()); // the slow one is still out
        services->clock->advance(600);
        QVERIFY(!w.state()->isLoading());
        QVERIFY(!w.state()->refreshing());
        QCOMPARE(w.state()->count(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(w.state()->recordAt(i).tab(), u"mirel"_s);
        // The metric line of the rest (further page only), then both count lines as usual.
        QStringList counts = capture.lines();
        counts.removeIf([](const QString &l) { return !metricLines({l}).isEmpty(); });
        QCOMPARE(counts, (QStringList{u"10"_s, u"10"_s}));
    }

    // A failure while another load of the list runs leaves the list loading.
    void aFailureKeepsLoadingWhileAnotherLoadRuns()
    {
        ListWindow w(homeList(u"tarn"_s, u"RC"_s));
        load();
        source->script.push_back({600, {}});                    // product-line change: slow
        source->script.push_back({300, u"Connection reset"_s}); // refresh after it: fails
        orvo::test::context().bus().fire(productLine(u"mirel"_s));
        QTRY_COMPARE(source->calls.size(), size_t(2));
        w.state()->refresh();
        services->clock->advance(300);
        QVERIFY(w.state()->loadFailed());
        QVERIFY(w.state()->isLoading());
        QVERIFY(!w.state()->refreshing());
        services->clock->advance(300);
        QVERIFY(!w.state()->isLoading());
        // The product-line answer was overtaken by the refresh: the failure stands, the old
        // records stay, and the notice over them says why.
        QVERIFY(w.state()->loadFailed());
        QCOMPARE(w.state()->recordAt(0).tab(), u"tarn"_s);
        QVERIFY(w.state()->noticeShown());
        // In Chinese; the cause as the source gave it stays on the state (and the catalogue
        // server's client writes it to the terminal).
        QCOMPARE(w.state()->notice(), u"无法刷新应用目录：加载失败"_s);
        QCOMPARE(w.state()->failure(), u"Connection reset"_s);
    }

    // After the search page closes, a home list that heard its texts loads its own first page
    // again, and stands where it stood when the records come back the same.
    void aHomeListComesBackAfterTheSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sameRecords");
        QTest::newRow("filtered, same records") << u"nightly"_s << true;
        QTest::newRow("emptied, same records") << QString() << true;
        QTest::newRow("filtered, new records") << u"nightly"_s << false;
    }
    void aHomeListComesBackAfterTheSearch()
    {
        QFETCH(QString, text);
        QFETCH(bool, sameRecords);
        console::Capture capture;
        ListWindow w(homeList(u"tarn"_s, u"RC"_s), 400);
        load();
        QTRY_VERIFY(w.maxOffset() > 600);
        w.scrollTo(500);
        QCOMPARE(w.offset(), 500.0);

        orvo::test::context().bus().fire(SearchQuery{text});
        QTRY_VERIFY(capture.lines().contains(text));
        load();
        // Without a search page this list would stay like this for good.
        QCOMPARE(w.offset(), 0.0);
        if (text.isEmpty())
            QCOMPARE(w.state()->count(), 0);
        capture.clear();
        const size_t before = source->calls.size();
        if (!sameRecords)
            source->versionSuffix = u" (rebuilt)"_s;
        orvo::test::context().bus().fire(SearchClosed{});
        QTRY_COMPARE(source->calls.size(), before + 1);
        QVERIFY(!source->calls.back().query);
        QCOMPARE(source->calls.back().page, qint64(1));
        load();
        QCOMPARE(w.state()->count(), 10);
        QCOMPARE(capture.lines(), QStringList{u"10"_s});
        QCOMPARE(w.offset(), sameRecords ? 500.0 : 0.0);
        w.nextFrame();
        QCOMPARE(w.offset(), sameRecords ? 500.0 : 0.0);

        // Once is enough: a second close without a search in between loads nothing.
        orvo::test::context().bus().fire(SearchClosed{});
        QCoreApplication::processEvents();
        QCOMPARE(source->calls.size(), before + 1);
    }

    // The search page's own list does not reload when the page closes (it is going away).
    void theSearchListIgnoresTheClose()
    {
        ListWindow w(searchList(u"a"_s));
        load();
        orvo::test::context().bus().fire(SearchQuery{u"ab"_s});
        QTRY_COMPARE(source->calls.size(), size_t(2));
        load();
        const size_t before = source->calls.size();
        orvo::test::context().bus().fire(SearchClosed{});
        QCoreApplication::processEvents();
        QCOMPARE(source->calls.size(), before);
    }

    void scrollPositionIsRememberedPerKey()
    {
        // A window short enough that 500 is well inside the ten cards' range.
        std::pair<int, double> top;
        {
            ListWindow w(homeList(u"tarn"_s, u"RC"_s), 400);
            load();
            QTRY_VERIFY(w.maxOffset() > 600);
            w.scrollTo(500);
            QCOMPARE(w.offset(), 500.0);
            top = w.topPosition();
        }
        QCOMPARE(HomeListState::rememberedOffset(u"tarnRC"_s).value_or(-1), 500.0);

        ListWindow again(homeList(u"tarn"_s, u"RC"_s), 400);
        ListWindow other(homeList(u"tarn"_s, u"Test"_s), 400);
        QCOMPARE(again.offset(), 0.0);
        load();
        QCOMPARE(again.offset(), 500.0);
        QCOMPARE(other.offset(), 0.0);
        // It stays there once drawn, and it is the same place: the card that was at the top of
        // the view is there again, cut at the same height.
        again.nextFrame();
        QCOMPARE(again.offset(), 500.0);
        QCOMPARE(again.topPosition(), top);
        // From then on the place is the user's: the list is not pulled back to it.
        again.scrollBy(-300);
        const double moved = again.offset();
        again.nextFrame();
        QVERIFY(moved < 250);
        QCOMPARE(again.offset(), moved);
    }
};

QTEST_MAIN(TestHomeList)
#include "tst_homelist.moc"
