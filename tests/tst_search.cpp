/*
 * Types, submits, clears and closes in the search page above the home screen, and checks the texts
 * published on the bus, the list shown and the requests made to the source. init() opens the page
 * for "tarn" and an empty text, so each test starts at depth 2 with the field focused. Keys and
 * clicks go to the real window, and a subscription gathers each published text, read through
 * publishedSoFar(). Time is stepped by hand on two clocks: the one in the services for loading and
 * AnimationClock for transitions. The page and delegate pointers belong to one opening, so a test
 * that closes and reopens the search must fetch them again.
 */
#include "components/menuArrowIcon.h"
#include "eventBus/home.h"
#include "pages/homeList.h"
#include "pages/searchDelegate.h"
#include "pages/searchPage.h"
#include "support/animationClock.h"
#include "support/fakes.h"
#include "support/screenhost.h"
#include "support/scriptedsource.h"
#include "util/args.h"

#include <QPointer>
#include <QQuickItem>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

class TestSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServices> services;
    std::unique_ptr<AnimationClock> animations;
    std::unique_ptr<ScreenHost> host;
    QStringList published;
    Subscription queries;
    // Counts the callback given in open() alone; a search opened through the context or a header
    // icon does not add to it.
    int completions = 0;

    // Both are borrowed from the current screen and dangle once that page has closed. item(),
    // field() and list() search from page, so it must be set first.
    QQuickItem *page = nullptr;
    SearchDelegate *delegate = nullptr;

    QQuickItem *item(const char *name) { return host->find<QQuickItem>(QLatin1String(name), page); }
    QQuickItem *field() { return item("searchField"); }
    // Null while the page has no list, which the tests use to tell "no list" from "an empty list".
    QQuickItem *list() { return item("searchList"); }
    // Lets the bus deliver what the page published.
    QStringList publishedSoFar()
    {
        QCoreApplication::processEvents();
        return published;
    }
    // The names cross over: what is passed as env becomes the tab of the list, and what is passed
    // as tab becomes its env. So "tarn" and "" from init() give a list with tab "tarn" and env "".
    // Returns false instead of failing by itself, so the caller has to verify the result.
    bool open(std::optional<QString> env, std::optional<QString> tab)
    {
        SearchPage(env, tab, [this] { ++completions; });
        if (!settle() || host->depth() != 2)
            return false;
        page = host->currentScreen();
        delegate = page ? page->property("delegate").value<SearchDelegate *>() : nullptr;
        // The field takes the focus once the page has faded in.
        return delegate && fieldFocused();
    }
    // Steps the animation clock until no stack transition runs.
    bool settle()
    {
        // Without a stack the condition is false, so a missing stack does not count as settled.
        return animations->runUntil(
            [this] { return host->stack() && !host->stack()->property("busy").toBool(); });
    }
    bool fieldFocused()
    {
        return animations->runUntil([this] { return field()->hasActiveFocus(); });
    }
    void type(const QString &text)
    {
        // One key click per character, so each character is a text change of its own: "ab"
        // publishes "a" and then "ab". toLatin1() gives 0 for a character outside Latin-1, so the
        // texts typed must stay within it.
        for (QChar c : text)
            QTest::keyClick(&host->view(), c.toLatin1());
    }

private Q_SLOTS:
    void init()
    {
        services = std::make_unique<TestServices>(/*manualClock=*/true);
        animations = std::make_unique<AnimationClock>();
        host = std::make_unique<ScreenHost>();
        // An item has active focus only in an active window, so without this the wait for the
        // field in open() could not succeed.
        host->view().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&host->view()));
        // The same TestSearch object runs all the tests, so what the last one gathered is still
        // here.
        published.clear();
        completions = 0;
        // Subscribed before the page opens, so a text published by the opening itself would be
        // seen too.
        queries = orvo::test::context().bus().on<SearchQuery>(
            [this](const SearchQuery &e) { published << e.query; });
        QVERIFY(open(QStringLiteral("tarn"), QString()));
    }
    void cleanup()
    {
        // Cancelled first, so nothing published while the page and the services go down is added
        // to published.
        queries.cancel();
        page = nullptr;
        delegate = nullptr;
        // The reverse of init(): the host goes before the animation clock and the services that
        // were there when it was built.
        host.reset();
        animations.reset();
        services.reset();
    }

    void opensBlankAboveTheHomeScreen()
    {
        QCOMPARE(field()->property("text").toString(), QString());
        QCOMPARE(field()->property("placeholderText").toString(), QStringLiteral("Search"));
        QVERIFY(!item("searchClear")->isVisible());
        QVERIFY(!list());
        QVERIFY(publishedSoFar().isEmpty());
        // 1.0 is the back arrow and 0.0 the menu symbol; menuArrowShape_data() has the strokes of
        // both.
        QCOMPARE(item("searchLeadingIcon")->property("progress").toDouble(), 1.0);
        // Pushed on the stack: the home screen under it lives on.
        QCOMPARE(host->depth(), 2);
        QVERIFY(host->stack()->property("currentItem").value<QQuickItem *>() == page);
    }

    void typingPublishesEveryText()
    {
        type(QStringLiteral("a"));
        QCOMPARE(publishedSoFar(), QStringList{QStringLiteral("a")});
        // A QPointer turns null if the list is destroyed, so the comparison after the second key
        // also catches a new list that happens to get the old address.
        QPointer<QQuickItem> first = list();
        QVERIFY(first);
        QCOMPARE(first->property("tab").toString(), QStringLiteral("tarn"));
        QCOMPARE(first->property("env").toString(), QString());
        QCOMPARE(first->property("search").toBool(), true);
        QCOMPARE(first->property("query").toString(), QStringLiteral("a"));
        QVERIFY(item("searchClear")->isVisible());

        type(QStringLiteral("b"));
        QCOMPARE(publishedSoFar(), (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
        QCOMPARE(list(), first.data()); // kept across keystrokes
        // Still 1 after two texts: the list was made for "a" and took "ab" without being replaced.
        QCOMPARE(delegate->listGeneration(), 1);
    }

    void theNewListLoadsOnceAndHearsOnlyLaterTexts()
    {
        auto source = std::make_shared<ScriptedSource>();
        // Set before the first key, as the list does not exist until there is a text. The test
        // keeps its own shared pointer to read the calls afterwards.
        services->setCatalogueSource(source);
        type(QStringLiteral("a"));
        type(QStringLiteral("b"));
        QCoreApplication::processEvents();
        // The search list is the only one with environment "": its own start with "a", then the
        // event "ab"; it never heard the "a" published just before it was created.
        QStringList searchLoads;
        // A call without a query is listed as "<absent>", so it cannot pass for one with an empty
        // text.
        for (const auto &call : source->calls) {
            if (call.env.isEmpty() && call.tab == QLatin1String("tarn"))
                searchLoads << call.query.value_or(QStringLiteral("<absent>"));
        }
        QCOMPARE(searchLoads, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
    }

    void deletingBackToEmptyPublishesNothingForEmpty()
    {
        type(QStringLiteral("ab"));
        QTest::keyClick(&host->view(), Qt::Key_Backspace);
        QTest::keyClick(&host->view(), Qt::Key_Backspace);
        // Four text changes but three events: "a", "ab", then "a" from the first Backspace. The
        // second Backspace empties the field, which removes the list but publishes nothing.
        QCOMPARE(publishedSoFar(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("a")}));
        QVERIFY(!list());
        QVERIFY(!item("searchClear")->isVisible());
        QVERIFY(field()->hasActiveFocus());
    }

    void clearButtonPublishesEmpty()
    {
        type(QStringLiteral("ab"));
        clickItem(item("searchClear"));
        // Unlike Backspace down to nothing, the clear button does publish the empty text.
        // QString() compares equal to any empty string.
        QCOMPARE(publishedSoFar(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QString()}));
        QCOMPARE(field()->property("text").toString(), QString());
        QVERIFY(!item("searchClear")->isVisible());
        QVERIFY(!list());
        QVERIFY(field()->hasActiveFocus());
        QVERIFY(!delegate->showingResults());
    }

    // Submitting shows the results of the submitted text: the same list, neither blanked nor
    // loaded again; focusing the field goes back to the suggestions and publishes the text.
    void submitShowsTheResultsAndFocusBringsSuggestions()
    {
        auto source = std::make_shared<ScriptedSource>();
        // Makes each answer carry its query and page in the build name, such as "q=ab p=1", so the
        // records show which request they came from.
        source->markAnswers = true;
        services->setCatalogueSource(source);
        type(QStringLiteral("ab"));
        QCoreApplication::processEvents();
        // The answer arrives by the manual clock; without this step the list would have no records
        // to compare before and after submitting.
        services->clock->advance(300);
        QPointer<QQuickItem> shownList = list();
        QVERIFY(shownList);
        auto *state = shownList->property("listState").value<HomeListState *>();
        QTRY_COMPARE(state->count(), 10);
        // Taken just before submitting; the same number afterwards shows that Return made no
        // request.
        const size_t loads = source->calls.size();

        QTest::keyClick(&host->view(), Qt::Key_Return);
        QVERIFY(delegate->showingResults());
        QVERIFY(!field()->hasActiveFocus());
        QCOMPARE(list(), shownList.data());
        QVERIFY(list()->isVisible());
        QCOMPARE(state->count(), 10);
        QCOMPARE(state->recordAt(0).buildName(), QStringLiteral("q=ab p=1"));
        // Still "a" and "ab": submitting publishes nothing. The third event comes from the click
        // on the field below.
        QCOMPARE(publishedSoFar().size(), 2);
        QCOMPARE(source->calls.size(), loads);
        QCOMPARE(delegate->listGeneration(), 1);

        clickItem(field());
        QVERIFY(field()->hasActiveFocus());
        QVERIFY(!delegate->showingResults());
        QCOMPARE(publishedSoFar(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("ab")}));
        QCOMPARE(list(), shownList.data());
        QCOMPARE(source->calls.back().query, OptText(QStringLiteral("ab")));
    }

    void submittingAnEmptyTextShowsNothing()
    {
        QTest::keyClick(&host->view(), Qt::Key_Return);
        // Return switches to the results even without a text. The list depends on the text, so the
        // page stays blank.
        QVERIFY(delegate->showingResults());
        QVERIFY(!list());
        QVERIFY(publishedSoFar().isEmpty());
    }

    void backAndEscapeClose_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("back button") << false;
        QTest::newRow("escape key") << true;
    }
    void backAndEscapeClose()
    {
        QFETCH(bool, escape);
        int closedEvents = 0;
        Subscription closed = orvo::test::context().bus().on<SearchClosed>(
            [&closedEvents](const SearchClosed &) { ++closedEvents; });
        type(QStringLiteral("a"));
        if (escape)
            QTest::keyClick(&host->view(), Qt::Key_Escape);
        else
            clickItem(item("searchBack"));
        // The delegate goes away with the page, so its end is watched through a QPointer. The
        // plain delegate pointer is used once more, while the page is still closing, and not after
        // that.
        QPointer<SearchDelegate> gone = delegate;
        QVERIFY(delegate->closing());
        QCOMPARE(completions, 0); // until the page is gone
        QVERIFY(settle());
        QCOMPARE(host->depth(), 1);
        // Waited for, since the deletion may come later than the end of the transition. The
        // completion is counted only after the delegate has gone.
        QTRY_VERIFY(!gone);
        QCOMPARE(completions, 1);
        // The home lists behind the page hear that it has closed, once.
        QTRY_COMPARE(closedEvents, 1);
    }

    void escapeClosesAfterSubmitToo()
    {
        type(QStringLiteral("a"));
        QTest::keyClick(&host->view(), Qt::Key_Return);
        // Return took the focus from the field, so Escape has to work without it.
        QTest::keyClick(&host->view(), Qt::Key_Escape);
        QVERIFY(settle());
        QCOMPARE(host->depth(), 1);
    }

    void productLineAndEnvironmentSwap_data()
    {
        // QVariant and not QString, so that a value not given (an invalid QVariant) differs from
        // one given as an empty text. The first replaces nothing, while the second sets the
        // environment to "".
        QTest::addColumn<QVariant>("env");
        QTest::addColumn<QVariant>("tab");
        QTest::addColumn<QString>("listTab");
        QTest::addColumn<QString>("listEnv");
        // The search was opened for "tarn" and "" in init().
        QTest::newRow("mirel header")
            << QVariant(QStringLiteral("mirel")) << QVariant(QString()) << "mirel"
            << "";
        QTest::newRow("both given")
            << QVariant(QStringLiteral("pellow")) << QVariant(QStringLiteral("RC")) << "pellow"
            << "RC";
        QTest::newRow("none given: kept") << QVariant() << QVariant() << "tarn"
                                          << "";
        // An env without a tab is not applied: "vantel" is dropped and the list stays on "tarn".
        QTest::newRow("env alone: kept")
            << QVariant(QStringLiteral("vantel")) << QVariant() << "tarn"
            << "";
    }
    void productLineAndEnvironmentSwap()
    {
        QFETCH(QVariant, env);
        QFETCH(QVariant, tab);
        QFETCH(QString, listTab);
        QFETCH(QString, listEnv);
        // Closes the page from init() first, so that the next opening has to start from the values
        // this one left behind.
        clickItem(item("searchBack"));
        QVERIFY(settle());
        orvo::test::context().search().open(env, tab); // as the header calls it from QML
        QVERIFY(settle());
        // The pointers from init() belong to the closed page and must be replaced before field()
        // or list() is called.
        page = host->currentScreen();
        delegate = page->property("delegate").value<SearchDelegate *>();
        QVERIFY(delegate);
        QVERIFY(fieldFocused());
        QCOMPARE(field()->property("text").toString(), QString()); // every opening starts empty
        // The list exists only while there is a text, so one letter is needed before its tab and
        // env can be read.
        type(QStringLiteral("q"));
        QVERIFY(list());
        QCOMPARE(list()->property("tab").toString(), listTab);
        QCOMPARE(list()->property("env").toString(), listEnv);
        QCOMPARE(searchTab(), listTab);
        QCOMPARE(searchEnv(), listEnv);
    }

    void theHeadersSearchIconsOpenIt_data()
    {
        QTest::addColumn<QString>("productLine");
        QTest::newRow("tarn") << "tarn";
        QTest::newRow("mirel") << "mirel";
    }
    void theHeadersSearchIconsOpenIt()
    {
        QFETCH(QString, productLine);
        clickItem(item("searchBack"));
        QVERIFY(settle());
        QCOMPARE(host->depth(), 1);
        // The QPointer shows at the end that this very screen lived on under the search.
        QPointer<QQuickItem> home = host->currentScreen();
        // On an environment tab other than 最新: the search still lists environment "".
        clickItem(findItem(home, QStringLiteral("tab_RC")));
        // Picks the product line through bar_tarn or bar_mirel. The search icon clicked next has
        // to pass that choice on, which the tab of the list confirms.
        clickItem(findItem(home, QStringLiteral("bar_") + productLine));
        clickItem(findItem(home, QStringLiteral("appBarSearch")));
        QVERIFY(settle());
        QCOMPARE(host->depth(), 2);
        page = host->currentScreen();
        delegate = page->property("delegate").value<SearchDelegate *>();
        QVERIFY(delegate);
        QVERIFY(fieldFocused());
        type(QStringLiteral("q"));
        QVERIFY(list());
        QCOMPARE(list()->property("tab").toString(), productLine);
        QCOMPARE(list()->property("env").toString(), QString());
        QVERIFY(home); // the home screen stays below, alive
        QCOMPARE(host->stack()->property("depth").toInt(), 2);
    }

    void leadingSymbolFollowsTheTransition()
    {
        // A value between the two ends, so an icon that merely switched between menu and arrow
        // would fail.
        delegate->setTransitionProgress(0.25);
        QCOMPARE(item("searchLeadingIcon")->property("progress").toDouble(), 0.25);
    }

    void menuArrowShape_data()
    {
        QTest::addColumn<double>("progress");
        // Upper, middle and lower stroke, in this order; each line runs from its left end to its
        // right end.
        QTest::addColumn<QList<QLineF>>("strokes");
        QTest::newRow("0: menu") << 0.0
                                 << QList<QLineF>{QLineF(3, 6, 21, 6), QLineF(3, 12, 21, 12),
                                                  QLineF(3, 18, 21, 18)};
        // Each end point lies midway between its places at 0 and 1. The upper stroke starts at (3,
        // 6) and (4, 12), which gives (3.5, 9), and ends at (21, 6) and (12, 4), which gives
        // (16.5, 5).
        QTest::newRow("0.5: halfway")
            << 0.5
            << QList<QLineF>{QLineF(3.5, 9, 16.5, 5), QLineF(3.5, 12, 20.5, 12),
                             QLineF(3.5, 15, 16.5, 19)};
        QTest::newRow("1: back arrow")
            << 1.0
            << QList<QLineF>{QLineF(4, 12, 12, 4), QLineF(4, 12, 20, 12), QLineF(4, 12, 12, 20)};
        // The progress is capped at 1. Carried on to 1.2, the tip would move from x = 4 to 3 + 1.2
        // = 4.2.
        QTest::newRow("beyond 1 stays the arrow")
            << 1.2
            << QList<QLineF>{QLineF(4, 12, 12, 4), QLineF(4, 12, 20, 12), QLineF(4, 12, 12, 20)};
    }
    void menuArrowShape()
    {
        QFETCH(double, progress);
        QFETCH(QList<QLineF>, strokes);
        const auto got = menuArrowStrokes(progress);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(got[size_t(i)], strokes[i]);
        if (progress >= 1) {
            // An arrow: all strokes meet at the tip, the head is symmetric about the shaft.
            QCOMPARE(got[0].p1(), got[1].p1());
            // The ends of the head average to the height of the shaft: 4 + 20 = 24 = 2 * 12.
            QCOMPARE(got[0].p2().y() + got[2].p2().y(), 2 * got[1].p2().y());
        }
    }
};

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
