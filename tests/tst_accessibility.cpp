// What an assistive technology finds and does, through QAccessibleInterface (the interface the
// accessibility bus reads): every kind of actionable element does through its press action
// what a click does; what cannot be seen is not in the tree; names tell elements apart.
#include "eventBus/home.h"
#include "pages/searchDelegate.h"
#include "support/appwindow.h"
#include "support/fakes.h"
#include "util/lib.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

// The kinds of element that pressDoesWhatAClickDoes() drives. They travel through the test's data
// table as int and are cast back for the switch.
enum Case
{
    BottomBarItem,
    EnvironmentTab,
    Card,
    CardDownload,
    HelpIcon,
    SearchIcon,
    DetailDownload,
    DetailShare,
    DetailBack,
    SearchBack,
    SearchClear,
    HelpBarrier,
};

// A copy of what one interface said at the time of the walk, so it can still be read after the
// tree has changed.
struct Node
{
    QAccessible::Role role;
    QString name;
    bool invisible;
};

// Adds a node before its children, so the list is in reading order from the top.
void collect(QAccessibleInterface *iface, QList<Node> &out, int depth = 0)
{
    // A null child ends its branch. The depth limit ends the recursion in a very deep or circular
    // tree: levels 0 to 60 are taken, anything deeper is left out.
    if (!iface || depth > 60)
        return;
    out << Node{iface->role(), iface->text(QAccessible::Name), bool(iface->state().invisible)};
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

// Starts at the window's own interface, as a screen reader does, so an item that no parent lists
// as a child is missing from the result.
QList<Node> tree(QQuickView &view)
{
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(&view), nodes);
    return nodes;
}

// Null for a missing item as well as for one without an interface, so a single QVERIFY at the
// caller covers both.
QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// The same walk as collect(), but it keeps the live interfaces for checks that need more than role
// and name. QAccessible owns them, so use them before the screen changes.
void interfaces(QAccessibleInterface *iface, QList<QAccessibleInterface *> &out, int depth = 0)
{
    if (!iface || depth > 60)
        return;
    out << iface;
    for (int i = 0; i < iface->childCount(); ++i)
        interfaces(iface->child(i), out, depth + 1);
}

QList<QAccessibleInterface *> interfaces(QQuickView &view)
{
    QList<QAccessibleInterface *> out;
    interfaces(QAccessible::queryAccessibleInterface(&view), out);
    return out;
}

// The events sent to the accessibility bus while one is installed: the kind and the item.
struct SentEvents
{
    // Static because the update handler is a plain function pointer and has no instance to write
    // to. Two recorders at once would therefore share, and clear, the same lists.
    static inline QList<QPair<QAccessible::Event, QObject *>> events;
    static inline QList<QVariant> values;

    static void record(QAccessibleEvent *event)
    {
        events << qMakePair(event->type(), event->object());
        // Only an event of this type may be cast to the value change class. The value is copied
        // out because the event belongs to its sender.
        if (event->type() == QAccessible::ValueChanged)
            values << static_cast<QAccessibleValueChangeEvent *>(event)->value();
    }

    SentEvents()
    {
        // The lists outlive each recorder, so what an earlier one left is dropped before the
        // handler goes in.
        events.clear();
        values.clear();
        QAccessible::installUpdateHandler(&SentEvents::record);
    }
    ~SentEvents() { QAccessible::installUpdateHandler(nullptr); }
    static int count(QAccessible::Event type, QObject *object)
    {
        return int(events.count(qMakePair(type, object)));
    }
};

// Plays the part of a running download by firing its event on the context's bus. The progress is
// in percent, and the status is a DownloadStatus as int.
void report(int progress, const QString &task, int status)
{
    orvo::test::context().bus().fire(DownloadEvent{progress, task, status});
}

} // namespace

// Qt Test runs initTestCase() first and then the other slots, feeding a slot from its _data
// namesake where there is one. Each check builds its own AppWindow, so no screen, query or
// download is carried over, and waits for cardsShown() before it looks for anything.
class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As when a screen reader runs: controls take their accessible roles only then.
        QAccessible::setActive(true);
    }

    // Each kind of actionable element, once by a click and once by its accessible press
    // action: both must do the same.
    void pressDoesWhatAClickDoes_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("byPress");
        // A new kind needs a value in Case, a row here and a branch in the switch below.
        const QList<QPair<const char *, Case>> cases{
            {"bottom bar item", BottomBarItem},
            {"environment tab", EnvironmentTab},
            {"card", Card},
            {"card download", CardDownload},
            {"help icon", HelpIcon},
            {"search icon", SearchIcon},
            {"detail download", DetailDownload},
            {"detail share", DetailShare},
            {"detail back", DetailBack},
            {"search back", SearchBack},
            {"search clear", SearchClear},
            {"help barrier", HelpBarrier},
        };
        // Twelve kinds in two ways make 24 rows, named for instance "card by click" and "card by
        // press action", so a failure says which way broke.
        for (const auto &[name, which] : cases) {
            QTest::addRow("%s by click", name) << int(which) << false;
            QTest::addRow("%s by press action", name) << int(which) << true;
        }
    }
    // Each row starts from a fresh window, goes to the screen the element is on, acts once through
    // act() and then checks the outcome. The check does not depend on byPress, and that is what
    // makes the two ways comparable.
    void pressDoesWhatAClickDoes()
    {
        QFETCH(int, which);
        QFETCH(bool, byPress);
        AppWindow w;
        QVERIFY(w.cardsShown());
        // The press goes to the target itself; a click may be sent to another item lying inside
        // it. A QVERIFY in a lambda leaves only the lambda, so the row still runs on to its
        // outcome check.
        const auto act = [&](QQuickItem *target, QQuickItem *clickTarget = nullptr) {
            QVERIFY2(target, "no target");
            if (byPress) {
                QVERIFY(accessiblePress(target));
            } else {
                w.click(clickTarget ? clickTarget : target);
            }
        };
        // Goes straight through the router, so a row for the detail screen does not depend on
        // cards being clickable. It waits for the depth and then for the transition, so the action
        // meets a screen at rest.
        const auto openDetail = [&] {
            orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
            QTRY_COMPARE(w.depth(), 2);
            QVERIFY(w.idle());
        };
        // Opens the search from the bar's own method for the same reason: the search icon has a
        // row of its own.
        const auto openSearch = [&] {
            w.bar()->openSearch();
            QTRY_COMPARE(w.depth(), 2);
            QVERIFY(w.idle());
        };

        switch (Case(which)) {
        case BottomBarItem:
            act(w.item(u"bar_mirel"_s));
            QTRY_COMPARE(w.homeState()->currentIndex(), 1);
            break;
        case EnvironmentTab:
            act(w.item(u"tab_RC"_s));
            QTRY_COMPARE(w.homeState()->tabController()->index(), 1);
            break;
        case Card: {
            QQuickItem *text = w.item(u"textBlock"_s);
            QQuickItem *card = text;
            // Climbs from the text to the nearest ancestor that has a cardState property, which is
            // the item with the press action. If there is none, card ends as null and act()
            // reports "no target".
            while (card && !card->property("cardState").isValid())
                card = card->parentItem();
            // The click lands on the text, so this also shows that the text lets a click through
            // to its card.
            act(card, text);
            QTRY_COMPARE(w.depth(), 2);
            QVERIFY(w.item(u"shareButton"_s));
            break;
        }
        case CardDownload:
            act(w.item(u"downloadButton"_s));
            QTRY_COMPARE(w.services.downloads->requests.size(), size_t(1));
            break;
        case HelpIcon:
            act(w.item(u"appBarHelp"_s));
            QTRY_VERIFY(w.bar()->helpOpen());
            break;
        case SearchIcon:
            act(w.item(u"appBarSearch"_s));
            QTRY_COMPARE(w.depth(), 2);
            QTRY_VERIFY(w.item(u"searchField"_s));
            break;
        case DetailDownload:
            // Cards have an item called downloadButton too, so the detail screen must be open
            // before the name is looked up.
            openDetail();
            act(w.item(u"downloadButton"_s));
            QTRY_COMPARE(w.services.downloads->requests.size(), size_t(1));
            break;
        case DetailShare:
            openDetail();
            act(w.item(u"shareButton"_s));
            QTRY_COMPARE(w.services.share->shared.size(), qsizetype(1));
            break;
        case DetailBack:
            openDetail();
            act(w.item(u"backButton"_s));
            QTRY_COMPARE(w.depth(), 1);
            break;
        case SearchBack:
            openSearch();
            act(w.item(u"searchBack"_s));
            QTRY_COMPARE(w.depth(), 1);
            break;
        case SearchClear: {
            openSearch();
            auto *delegate = w.screen()->property("delegate").value<SearchDelegate *>();
            // The clear button is waited for after a query is set. The outcome is then read from
            // the delegate, which has to lose the query itself and not just the text on the
            // screen.
            delegate->setQuery(u"nightly"_s);
            QTRY_VERIFY(test::shown(w.item(u"searchClear"_s)));
            act(w.item(u"searchClear"_s));
            QTRY_COMPARE(delegate->query(), QString());
            break;
        }
        case HelpBarrier: {
            w.bar()->openHelp();
            QQuickItem *barrier = nullptr;
            // The search starts at the window's content item, which also covers what lies outside
            // the current screen. Each poll assigns barrier again, and full opacity means the
            // fade-in is over.
            QTRY_VERIFY((barrier = findItem(w.view.contentItem(), u"helpBarrier"_s)) &&
                        barrier->isVisible() && barrier->opacity() == 1.0);
            if (byPress) {
                QVERIFY(accessiblePress(barrier));
            } else {
                // Clicked near the window's corner and not through act(), whose click would go to
                // the middle, where the dialog can be in the way.
                QTest::mouseClick(&w.view, Qt::LeftButton, {}, QPoint(6, 6));
            }
            QTRY_VERIFY(!w.bar()->helpOpen());
            break;
        }
        }
    }

    // With the header expanded, the compact bar (fully transparent) is not in the tree: the
    // title is read once and there is one "Search" button; nothing in the tree is invisible.
    void whatCannotBeSeenIsNotInTheTree()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        // The counts below hold only for a fully expanded header, so that state is checked first.
        QCOMPARE(w.bar()->expansion(), 1.0);
        const QList<Node> nodes = tree(w.view);
        // The names are gathered instead of counted, so that a failure can list them.
        QStringList invisible;
        int searchButtons = 0;
        int titles = 0;
        for (const Node &n : nodes) {
            if (n.invisible)
                invisible << n.name;
            if (n.role == QAccessible::Button && n.name == u"Search"_s)
                ++searchButtons;
            if (n.name == w.bar()->titleText())
                ++titles;
        }
        QVERIFY2(invisible.isEmpty(), qPrintable(invisible.join(u" | "_s)));
        // Two would mean that the compact bar's search is read as well, none that the visible one
        // is missing.
        QCOMPARE(searchButtons, 1);
        QCOMPARE(titles, 1);
    }

    // Fully collapsed, it is the other way round: the compact bar's search is the one.
    void theCollapsedHeaderShowsOnlyItsCompactBar()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        // A ListView's content need not start at 0, so the scroll is counted from originY: with an
        // origin of -150, contentY becomes 50.
        w.listView()->setProperty("contentY", w.listView()->property("originY").toDouble() + 200);
        // Qt's fuzzy compare against 0.0 accepts nothing but zero, so this waits until the header
        // has collapsed completely.
        QTRY_COMPARE(w.bar()->expansion(), 0.0);
        QVERIFY(!test::shown(w.item(u"appBarSearch"_s)));
        QAccessibleInterface *compact = accessibleOf(w.item(u"appBarCompactSearch"_s));
        QVERIFY(compact);
        QVERIFY(!compact->state().invisible);
        int searchButtons = 0;
        // Each comparison adds 1 or 0. The button found above and the only one in the tree must
        // agree.
        for (const Node &n : tree(w.view))
            searchButtons += n.role == QAccessible::Button && n.name == u"Search"_s;
        QCOMPARE(searchButtons, 1);
    }

    // A tap on the collapsed header never reaches the cards under it; its icon still acts.
    void theHeaderTakesThePressesInItsArea()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.listView()->setProperty("contentY", w.listView()->property("originY").toDouble() + 200);
        QTRY_COMPARE(w.bar()->expansion(), 0.0);
        (void)QQuickTest::qWaitForPolish(&w.view);
        // Created after the scrolling and before the first click, so it counts just the pushes
        // that the clicks below cause.
        QSignalSpy pushes(&orvo::test::context().router(), &Router::pushRequested);
        w.click(w.item(u"appBarCompactTitle"_s));
        // A second spot, near the window's corner, so the result does not rest on the title item
        // alone.
        QTest::mouseClick(&w.view, Qt::LeftButton, {}, QPoint(20, 20));
        // When nothing is expected to happen there is no condition to wait for, so a wrong push
        // gets a fixed 50 ms to turn up.
        QTest::qWait(50);
        QCOMPARE(pushes.size(), 0);
        QCOMPARE(w.depth(), 1);
        // The counterpart: clicks do arrive in the header, so the silence before was not a window
        // that takes no input.
        w.click(w.item(u"appBarCompactSearch"_s));
        QTRY_COMPARE(w.depth(), 2);
    }

    // The "下载" of each card says which build it fetches.
    void cardDownloadButtonsCarryDistinctNames()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        QStringList names;
        for (QQuickItem *button : w.items(u"downloadButton"_s)) {
            QAccessibleInterface *iface = accessibleOf(button);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Button);
            names << iface->text(QAccessible::Name);
        }
        // With too few buttons the check for distinct names would say little, so at least four are
        // required.
        QVERIFY2(names.size() >= 4, qPrintable(names.join(u", "_s)));
        // The version, then the product line and environment the "最新" list mixes.
        QVERIFY(names.first().startsWith(u"下载 "_s + w.list()->recordAt(0).version() + u' '));
        // Spelled out in full for the first record; if that record changes in the test data, this
        // text has to follow.
        QCOMPARE(names.first(), u"下载 11.0 tarn 最新 Tarn股票 最新"_s);
        QStringList unique = names;
        // Removes repeats from a copy. If the copy still equals the original there were none, and
        // if not, the comparison shows where they part.
        unique.removeDuplicates();
        QCOMPARE(unique, names);
    }

    // The search field's text is read and set through the accessible interface; a text set
    // so searches as typing it does.
    void searchFieldTextIsReadableAndSettable()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.bar()->openSearch();
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        auto *delegate = w.screen()->property("delegate").value<SearchDelegate *>();
        QQuickItem *field = w.item(u"searchField"_s);
        QAccessibleInterface *iface = accessibleOf(field);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), u"Search"_s);
        QVERIFY(iface->textInterface());
        QVERIFY(iface->state().editable);

        // The text has to reach the field and the delegate at once, hence the plain compares; only
        // the list is given time to appear.
        iface->setText(QAccessible::Value, u"nightly"_s);
        QCOMPARE(field->property("text").toString(), u"nightly"_s);
        QCOMPARE(delegate->query(), u"nightly"_s);
        QTRY_VERIFY(delegate->listShown());
        QCOMPARE(delegate->listQuery(), u"nightly"_s);

        // Now the other way: a query set in the delegate has to be readable through the interface
        // obtained before, both as its value and through its text interface.
        delegate->setQuery(u"FB-"_s);
        QCOMPARE(iface->text(QAccessible::Value), u"FB-"_s);
        QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()),
                 u"FB-"_s);
    }

    // The help dialog's barrier has a name and a role a screen reader can announce.
    void theHelpBarrierIsNamed()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.bar()->openHelp();
        QQuickItem *barrier = nullptr;
        // Being there is enough here. Role and name do not depend on the fade-in, so opacity is
        // not waited for.
        QTRY_VERIFY((barrier = findItem(w.view.contentItem(), u"helpBarrier"_s)));
        QAccessibleInterface *iface = accessibleOf(barrier);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), u"Dismiss"_s);
    }

    // The detail screen reads as it shows: its texts are static texts, its headings headings,
    // the QR code a picture named by what it is, with the link as its description.
    void theDetailScreenIsRead()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        // Ends the program if an interface is missing: QVERIFY returns without a value and so
        // cannot be used in a lambda that returns a pointer.
        const auto named = [&](const char *objectName) {
            QAccessibleInterface *iface = accessibleOf(w.item(QString::fromLatin1(objectName)));
            if (!iface)
                qFatal("no %s", objectName);
            return iface;
        };
        const QList<QPair<const char *, QAccessible::Role>> texts{
            {"detailTitle", QAccessible::StaticText}, {"detailSubtitle", QAccessible::StaticText},
            {"detailHeading", QAccessible::Heading},  {"versionLine", QAccessible::StaticText},
            {"timeLine", QAccessible::StaticText},    {"notesHeading", QAccessible::Heading},
            {"updateInfo", QAccessible::StaticText},  {"qrHint", QAccessible::StaticText},
        };
        // An item can have an interface that no walk from the window reaches. The names found by
        // the walk are kept to rule that out for each text below.
        QStringList inTree;
        for (const Node &n : tree(w.view))
            inTree << n.name;
        for (const auto &[objectName, role] : texts) {
            QAccessibleInterface *iface = named(objectName);
            QCOMPARE(iface->role(), role);
            const QString text =
                w.item(QString::fromLatin1(objectName))->property("text").toString();
            // An item whose text property is empty has nothing to compare with, but the next check
            // still demands a name from it.
            if (!text.isEmpty())
                QCOMPARE(iface->text(QAccessible::Name), text);
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), objectName);
            QVERIFY2(inTree.contains(iface->text(QAccessible::Name)), objectName);
        }
        QCOMPARE(named("notesHeading")->text(QAccessible::Name), u"版本说明"_s);
        QCOMPARE(named("versionLine")->text(QAccessible::Name),
                 u"版本: "_s + w.list()->recordAt(0).version());
        QAccessibleInterface *qr = named("qrCode");
        QCOMPARE(qr->role(), QAccessible::Graphic);
        QCOMPARE(qr->text(QAccessible::Name), u"二维码"_s);
        // The expected link is read from the item itself, so the check holds for whatever record
        // comes first.
        const QString link = w.item(u"qrCode"_s)->property("text").toString();
        QVERIFY(!link.isEmpty());
        QCOMPARE(qr->text(QAccessible::Description), link);
    }

    // A download's progress is a value with change events; its failure, and the card's, an
    // alert sent when it shows.
    void progressIsAValueAndAFailureAnAlert()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QTRY_COMPARE(w.depth(), 2);
        QVERIFY(w.idle());
        SentEvents sent;
        w.click(w.item(u"downloadButton"_s));
        QTRY_COMPARE(w.services.downloads->requests.size(), size_t(1));
        // The id that ties the events fired below to the download just requested.
        const QString task = u"task-1"_s;
        report(37, task, int(DownloadStatus::Running));
        QQuickItem *bar = w.item(u"progressBar"_s);
        QTRY_VERIFY(bar->isVisible());
        // The event's 37 percent arrives as 0.37, on the scale from 0 to 1 that the value
        // interface reports below.
        QTRY_COMPARE(bar->property("value").toDouble(), 0.37);
        QAccessibleInterface *iface = accessibleOf(bar);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QVERIFY(iface->valueInterface());
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 0.37);
        QCOMPARE(iface->valueInterface()->minimumValue().toDouble(), 0.0);
        QCOMPARE(iface->valueInterface()->maximumValue().toDouble(), 1.0);
        QVERIFY2(iface->text(QAccessible::Name).contains(u"37"_s),
                 qPrintable(iface->text(QAccessible::Name)));
        // The link has to hold both ways: the parent must list the bar among its children, or it
        // could be left but not reached.
        QVERIFY(iface->parent());
        QVERIFY(iface->parent()->indexOfChild(iface) >= 0);
        report(60, task, int(DownloadStatus::Running));
        // Read through the interface obtained at 37 percent, so that one has to follow the item
        // and not keep an old value.
        QTRY_COMPARE(iface->valueInterface()->currentValue().toDouble(), 0.6);

        // The reason has to be in place before the Failed event, because the status text that
        // answers the event must contain it.
        w.services.downloads->reasons.insert(task, u"连接中断"_s);
        report(60, task, int(DownloadStatus::Failed));
        QQuickItem *status = w.item(u"downloadStatusText"_s);
        QTRY_VERIFY(status->property("text").toString().contains(u"连接中断"_s));
        QAccessibleInterface *failure = accessibleOf(status);
        QCOMPARE(failure->role(), QAccessible::AlertMessage);
        QCOMPARE(failure->text(QAccessible::Name), status->property("text").toString());

        // The card on the list says the same, once it is shown again.
        w.click(w.item(u"backButton"_s));
        QTRY_COMPARE(w.depth(), 1);
        QVERIFY(w.idle());
        QQuickItem *outcome = nullptr;
        QTRY_VERIFY((outcome = w.item(u"outcomeText"_s)));
        QCOMPARE(accessibleOf(outcome)->role(), QAccessible::AlertMessage);
        QCOMPARE(accessibleOf(outcome)->text(QAccessible::Name),
                 outcome->property("text").toString());
    }

    // Every control lists its press action once; the release notes are text, not a button;
    // no two cards and no two of their controls share a name.
    void eachControlOnceAndEveryNameItsOwn()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        // The first pass looks at the list, the second at the detail screen pushed on top of it.
        for (int screen = 0; screen < 2; ++screen) {
            if (screen == 1) {
                orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
                QTRY_COMPARE(w.depth(), 2);
                QVERIFY(w.idle());
            }
            for (QAccessibleInterface *iface : interfaces(w.view)) {
                if (!iface->actionInterface())
                    continue;
                const QStringList actions = iface->actionInterface()->actionNames();
                // None is fine, since an interface can offer other actions; two would have a
                // screen reader offer the same press twice.
                QVERIFY2(actions.count(QAccessibleActionInterface::pressAction()) <= 1,
                         qPrintable(iface->text(QAccessible::Name) + u": "_s + actions.join(u',')));
            }
        }
        orvo::test::context().router().pop();
        QTRY_COMPARE(w.depth(), 1);
        QVERIFY(w.idle());
        for (QQuickItem *notes : w.items(u"notesArea"_s))
            QCOMPARE(accessibleOf(notes)->role(), QAccessible::StaticText);
        // Also after page keys, when rows go to the list's pool and come back: one card, one
        // node (a pooled card's nodes are out of the tree, not merely flagged invisible).
        for (int key : {0, int(Qt::Key_PageDown), int(Qt::Key_PageDown), int(Qt::Key_PageUp)}) {
            // The 0 stands for no key, so the first pass checks the list as it was built, before
            // any row has gone to the pool.
            if (key) {
                w.key(key);
                QVERIFY(w.idle());
            }
            // Kept apart by role, so a card is compared with cards and a download button with
            // download buttons.
            QMap<QAccessible::Role, QStringList> names;
            for (const Node &n : tree(w.view)) {
                if (n.role == QAccessible::ListItem ||
                    (n.role == QAccessible::Button && n.name.startsWith(u"下载 "_s)))
                    names[n.role] << n.name;
            }
            // A tree without cards would pass the check for repeats, so at least one is required.
            QVERIFY(!names[QAccessible::ListItem].isEmpty());
            for (const QStringList &list : std::as_const(names)) {
                QStringList unique = list;
                unique.removeDuplicates();
                QCOMPARE(unique, list);
            }
        }
    }

    // The environment tabs and the product-line bar say which is shown the same way: page tabs
    // in a page tab list, the shown one selected, none checked.
    void tabsSayWhichIsSelected()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        // Moves away from the first tab, so the selection has to follow the controller and cannot
        // just be the initial state.
        w.homeState()->tabController()->animateTo(1);
        QTRY_COMPARE(w.homeState()->tabController()->index(), 1);
        // Both bars go through the same checks, with the prefix of their object names telling them
        // apart.
        for (const QString &prefix : {u"tab_"_s, u"bar_"_s}) {
            QStringList selected;
            QAccessibleInterface *list = nullptr;
            for (QQuickItem *item : allItems(w.home())) {
                if (!item->objectName().startsWith(prefix))
                    continue;
                QAccessibleInterface *iface = accessibleOf(item);
                QCOMPARE(iface->role(), QAccessible::PageTab);
                QVERIFY(!iface->state().checked);
                QVERIFY(!iface->state().checkable);
                if (iface->state().selected)
                    selected << iface->text(QAccessible::Name);
                // The first match supplies the parent, which is then checked as the tab list.
                if (!list)
                    list = iface->parent();
            }
            // Exactly one: none would leave the user without a place, two would contradict each
            // other.
            QCOMPARE(selected.size(), 1);
            QVERIFY(list);
            QCOMPARE(list->role(), QAccessible::PageTabList);
            if (prefix == u"tab_"_s)
                QCOMPARE(selected.first(), u"RC"_s);
        }
    }
};

// Supplies main() with an application object and runs the class. The moc file is included after it
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
