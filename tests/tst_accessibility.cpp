// What an assistive technology finds and does, through QAccessibleInterface (the interface the
// accessibility bus reads): every kind of actionable element does through its press action
// what a click does; what cannot be seen is not in the tree; names tell elements apart.
#include "pages/searchDelegate.h"
#include "support/appwindow.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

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

struct Node
{
    QAccessible::Role role;
    QString name;
    bool invisible;
};

void collect(QAccessibleInterface *iface, QList<Node> &out, int depth = 0)
{
    if (!iface || depth > 60)
        return;
    out << Node{iface->role(), iface->text(QAccessible::Name), bool(iface->state().invisible)};
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

QList<Node> tree(QQuickView &view)
{
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(&view), nodes);
    return nodes;
}

QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

} // namespace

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
        for (const auto &[name, which] : cases) {
            QTest::addRow("%s by click", name) << int(which) << false;
            QTest::addRow("%s by press action", name) << int(which) << true;
        }
    }
    void pressDoesWhatAClickDoes()
    {
        QFETCH(int, which);
        QFETCH(bool, byPress);
        AppWindow w;
        QVERIFY(w.cardsShown());
        const auto act = [&](QQuickItem *target, QQuickItem *clickTarget = nullptr) {
            QVERIFY2(target, "no target");
            if (byPress) {
                QVERIFY(accessiblePress(target));
            } else {
                w.click(clickTarget ? clickTarget : target);
            }
        };
        const auto openDetail = [&] {
            Router::instance()->pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
            QTRY_COMPARE(w.depth(), 2);
            QVERIFY(w.idle());
        };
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
            while (card && !card->property("cardState").isValid())
                card = card->parentItem();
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
            delegate->setQuery(u"nightly"_s);
            QTRY_VERIFY(test::shown(w.item(u"searchClear"_s)));
            act(w.item(u"searchClear"_s));
            QTRY_COMPARE(delegate->query(), QString());
            break;
        }
        case HelpBarrier: {
            w.bar()->openHelp();
            QQuickItem *barrier = nullptr;
            QTRY_VERIFY((barrier = findItem(w.view.contentItem(), u"helpBarrier"_s)) &&
                        barrier->isVisible() && barrier->opacity() == 1.0);
            if (byPress) {
                QVERIFY(accessiblePress(barrier));
            } else {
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
        QCOMPARE(w.bar()->expansion(), 1.0);
        const QList<Node> nodes = tree(w.view);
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
        QCOMPARE(searchButtons, 1);
        QCOMPARE(titles, 1);
    }

    // Fully collapsed, it is the other way round: the compact bar's search is the one.
    void theCollapsedHeaderShowsOnlyItsCompactBar()
    {
        AppWindow w;
        QVERIFY(w.cardsShown());
        w.listView()->setProperty("contentY", w.listView()->property("originY").toDouble() + 200);
        QTRY_COMPARE(w.bar()->expansion(), 0.0);
        QVERIFY(!test::shown(w.item(u"appBarSearch"_s)));
        QAccessibleInterface *compact = accessibleOf(w.item(u"appBarCompactSearch"_s));
        QVERIFY(compact);
        QVERIFY(!compact->state().invisible);
        int searchButtons = 0;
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
        QSignalSpy pushes(Router::instance(), &Router::pushRequested);
        w.click(w.item(u"appBarCompactTitle"_s));
        QTest::mouseClick(&w.view, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::qWait(50);
        QCOMPARE(pushes.size(), 0);
        QCOMPARE(w.depth(), 1);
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
        QVERIFY2(names.size() >= 4, qPrintable(names.join(u", "_s)));
        QCOMPARE(names.first(), u"下载 "_s + w.list()->recordAt(0).version());
        QCOMPARE(names.first(), u"下载 11.0 tarn 最新"_s);
        QStringList unique = names;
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

        iface->setText(QAccessible::Value, u"nightly"_s);
        QCOMPARE(field->property("text").toString(), u"nightly"_s);
        QCOMPARE(delegate->query(), u"nightly"_s);
        QTRY_VERIFY(delegate->listShown());
        QCOMPARE(delegate->listQuery(), u"nightly"_s);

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
        QTRY_VERIFY((barrier = findItem(w.view.contentItem(), u"helpBarrier"_s)));
        QAccessibleInterface *iface = accessibleOf(barrier);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), u"Dismiss"_s);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
