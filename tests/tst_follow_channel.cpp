// 关注 in the whole window: the control says and does what the followed channels hold for the
// product line and environment on screen, however the user got there; and a build that came by
// following carries its "新" badge until it has been seen.

#include "follow/following.h"
#include "support/appwindow.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/scriptedsource.h"
#include "util/var.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace orvo;
using orvo::test::AppWindow;

namespace {

class SilentNotifier final : public BuildNotifier
{
public:
    void notify(const QString &, const QString &, const QStringList &, ActionHandler) override {}
};

// A server's channels: three builds with facts each, and an empty "Public" (no build yet).
AppListPtr channelPage(const test::ScriptedSource::Call &call)
{
    auto page = std::make_shared<AppList>();
    page->page = call.page;
    if (call.env == u"Public"_s || call.page > 1)
        return page;
    const qint64 base = qint64(qHash(call.tab + call.env) % 100000) * 10;
    for (int i = 0; i < 3; ++i) {
        AppArguments record = test::Record(call.tab, call.env)
                                  .id(base + i)
                                  .version(u"11.4.0"_s)
                                  .downloadUrl(u"http://127.0.0.1:9/%1-%2-%3.apk"_s.arg(
                                      call.tab, call.env)
                                                   .arg(i))
                                  .value();
        record.buildNumber = QString::number(3200 + i);
        record.branch = u"main"_s;
        record.latestLink = u"http://127.0.0.1:9/l/%1/%2/latest"_s.arg(call.tab, call.env);
        page->list.push_back(std::make_shared<const AppArguments>(record));
    }
    page->total = qint64(page->list.size());
    return page;
}

} // namespace

class TestFollowChannel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    std::unique_ptr<Following> m_following;

    Following::Options options() const
    {
        Following::Options o;
        o.file = m_config.path() + u"/settings.ini"_s;
        return o;
    }
    // The window on the scripted server, with these channels followed before it opens.
    std::unique_ptr<AppWindow> openWindow(const QList<QPair<QString, QString>> &followed)
    {
        return std::make_unique<AppWindow>(QSize(420, 780), [&](test::TestServices &services) {
            auto source = std::make_shared<test::ScriptedSource>();
            source->answerWith = channelPage;
            services.setCatalogueSource(source);
            m_following = std::make_unique<Following>(options(), std::make_shared<SilentNotifier>(),
                                                      services.context());
            for (const auto &[tab, env] : followed)
                m_following->setFollowed(tab, env, true);
        });
    }
    // What the settings file holds, read by a program started afresh.
    QStringList saved() const
    {
        Following reader(options(), std::make_shared<SilentNotifier>(), test::context());
        QStringList channels;
        for (const QString &tab : {u"tarn"_s, u"mirel"_s})
            for (const QString &env : {u"RC"_s, u"Feature"_s, u"Public"_s})
                if (reader.followed(tab, env))
                    channels << tab + u' ' + env;
        return channels;
    }

private Q_SLOTS:
    void init() { QFile::remove(options().file); }
    void cleanup() { m_following.reset(); }

    // Every way to another channel, and every way to press: the label, the checked state
    // (the button's and the accessibility bus's), the name, and what the press stores.
    void theControlFollowsTheChannelOnScreen()
    {
        auto w = openWindow({{u"tarn"_s, u"RC"_s}});
        struct Reset
        {
            std::unique_ptr<Following> &following;
            ~Reset() { following.reset(); }
        } reset{m_following};

        const auto button = [&]() { return w->item(u"followButton"_s, w->page()); };
        const auto shows = [&](const QString &tab, const QString &env, bool followed) {
            const auto there = [&] {
                return w->list() && w->list()->tab() == tab && w->list()->env() == env &&
                       button() && button()->isVisible();
            };
            for (int i = 0; i < 40 && !there(); ++i) {
                w->answer();
                QTest::qWait(10); // the tab's slide, on the animation clock
            }
            QVERIFY2(w->list(), qPrintable(tab + u' ' + env));
            QQuickItem *b = button();
            QVERIFY2(b && b->isVisible(), qPrintable(tab + u' ' + env));
            QCOMPARE(w->list()->tab(), tab);
            QCOMPARE(w->list()->env(), env);
            QCOMPARE(b->property("text").toString(), followed ? u"已关注"_s : u"关注"_s);
            QCOMPARE(b->property("checked").toBool(), followed);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(b);
            QVERIFY(face);
            QCOMPARE(face->state().checked, followed);
            QVERIFY(face->state().checkable);
            QCOMPARE(face->text(QAccessible::Name),
                     u"关注 "_s + titleName(tab).value_or(tab) + u' ' + env);
        };
        enum How { Click, Key, Press };
        const auto press = [&](How how) {
            QQuickItem *b = button();
            QVERIFY(b);
            switch (how) {
            case Click:
                w->click(b);
                break;
            case Key:
                b->forceActiveFocus(Qt::TabFocusReason);
                w->key(Qt::Key_Space);
                break;
            case Press:
                QVERIFY(test::accessiblePress(b));
                break;
            }
            QCoreApplication::processEvents();
        };

        QVERIFY(w->cardsShown());
        w->click(w->item(u"tab_RC"_s));
        shows(u"tarn"_s, u"RC"_s, true);
        if (QTest::currentTestFailed())
            return;

        // Another product line, by key: its own channel, not followed.
        w->key(Qt::Key_2, Qt::ControlModifier);
        shows(u"mirel"_s, u"RC"_s, false);
        press(Press);
        shows(u"mirel"_s, u"RC"_s, true);
        QCOMPARE(saved(), (QStringList{u"tarn RC"_s, u"mirel RC"_s}));

        // Back by the accessible press on the bar: tarn RC is still followed; a click unfollows
        // it and nothing else.
        QVERIFY(test::accessiblePress(w->item(u"bar_tarn"_s)));
        shows(u"tarn"_s, u"RC"_s, true);
        press(Click);
        shows(u"tarn"_s, u"RC"_s, false);
        QCOMPARE(saved(), QStringList{u"mirel RC"_s});

        // Tabs by key, then the line by click.
        w->key(Qt::Key_PageDown, Qt::ControlModifier);
        shows(u"tarn"_s, u"Feature"_s, false);
        w->click(w->item(u"bar_mirel"_s));
        shows(u"mirel"_s, u"Feature"_s, false);
        w->key(Qt::Key_PageUp, Qt::ControlModifier);
        shows(u"mirel"_s, u"RC"_s, true);
        press(Key);
        shows(u"mirel"_s, u"RC"_s, false);
        QVERIFY(saved().isEmpty());

        // An empty channel (no build yet) can be followed.
        w->click(w->item(u"tab_Public"_s));
        shows(u"mirel"_s, u"Public"_s, false);
        QCOMPARE(w->list()->count(), 0);
        press(Click);
        shows(u"mirel"_s, u"Public"_s, true);
        QCOMPARE(saved(), QStringList{u"mirel Public"_s});
    }

    // A build that came by following is "新" until it has been in view for 2 s (on the app's
    // clock) or opened; one out of view keeps the badge however long it waits.
    void aFollowedBuildIsNewUntilSeen_data()
    {
        QTest::addColumn<bool>("byOpening");
        QTest::newRow("in view for 2 s") << false;
        QTest::newRow("opened") << true;
    }
    void aFollowedBuildIsNewUntilSeen()
    {
        QFETCH(bool, byOpening);
        auto w = openWindow({{u"tarn"_s, u"RC"_s}});
        struct Reset
        {
            std::unique_ptr<Following> &following;
            ~Reset() { following.reset(); }
        } reset{m_following};
        QVERIFY(w->cardsShown());
        w->click(w->item(u"tab_RC"_s));
        for (int i = 0; i < 40 && !(w->list() && w->list()->env() == u"RC"_s &&
                                    w->list()->count() == 3);
             ++i) {
            w->answer();
            QTest::qWait(10);
        }
        QVERIFY(w->list());
        QCOMPARE(w->list()->count(), 3);

        AppArguments fresh = test::Record(u"tarn"_s, u"RC"_s).id(777).version(u"11.5.0"_s).value();
        fresh.buildNumber = u"3416"_s;
        Q_EMIT m_following->newBuilds(u"tarn"_s, u"RC"_s,
                                      {std::make_shared<const AppArguments>(fresh)});
        QCOMPARE(w->list()->count(), 4);
        QVERIFY(w->list()->isNew(777));
        (void)QQuickTest::qWaitForPolish(&w->view);

        const auto firstCard = [&]() -> QQuickItem * {
            for (QQuickItem *text : w->items(u"textBlock"_s, w->page())) {
                QQuickItem *card = text;
                while (card && !card->property("cardState").isValid())
                    card = card->parentItem();
                if (card && card->isVisible() &&
                    card->property("appInfo").value<AppRecord>().id() == 777)
                    return card;
            }
            return nullptr;
        };
        QQuickItem *card = firstCard();
        QVERIFY(card);
        QQuickItem *badge = w->item(u"newBadge"_s, card);
        QVERIFY(badge && badge->isVisible());
        QCOMPARE(w->item(u"version"_s, card)->property("text").toString(), u"版本：11.5.0 (3416)"_s);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(card);
        QVERIFY(face && face->text(QAccessible::Name).startsWith(u"新 "_s));

        if (byOpening) {
            QVERIFY(test::accessiblePress(card));
            QTRY_COMPARE(w->depth(), 2);
            QVERIFY(!w->list()->isNew(777));
            return;
        }
        w->services.clock->advance(HomeListState::kSeenAfterMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(w->list()->isNew(777));
        QVERIFY(badge->isVisible());
        w->services.clock->advance(1);
        QCoreApplication::processEvents();
        QVERIFY(!w->list()->isNew(777));
        QTRY_VERIFY(!badge->isVisible());
        QVERIFY(!face->text(QAccessible::Name).startsWith(u"新"_s));
    }
};

QTEST_MAIN(TestFollowChannel)
#include "tst_follow_channel.moc"
