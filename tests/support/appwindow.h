#pragma once

// The whole app in an active window (offscreen under CTest), driven as a keyboard user or an
// assistive technology would: real key events, and the accessible interfaces the
// accessibility bus reads. The catalogue answers on a clock the test moves.

#include "components/appBar.h"
#include "core/console.h"
#include "pages/homeList.h"
#include "pages/homeScaffold.h"
#include "pages/listKeys.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/screenhost.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace orvo::test {

// The one window fixture of the whole app (support/screenhost.h) with fakes for every service,
// a manual clock, captured console lines and the keyboard focus; fresh scroll positions.
class AppWindow
{
public:
    // 420x780 by default: the narrow layout.
    explicit AppWindow(QSize size = QSize(420, 780)) : AppWindow(size, {}) {}
    // `prepare` runs on the services before the window is made (a catalogue of the test's,
    // followed channels).
    AppWindow(QSize size, const std::function<void(TestServices &)> &prepare)
        : m_freshOffsets((HomeListState::forgetScrollOffsets(), prepare ? prepare(services) : void(),
                          true)),
          m_host(size)
    {
        view.requestActivate();
        if (!QTest::qWaitForWindowActive(&view))
            qFatal("window not active");
    }

    QQuickItem *stack() const { return m_host.stack(); }
    QQuickItem *screen() const { return m_host.currentScreen(); }
    int depth() const { return m_host.depth(); }
    bool idle() const { return m_host.waitIdle(); }
    QQuickItem *home() const
    {
        QQuickItem *first = nullptr;
        QMetaObject::invokeMethod(stack(), "get", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
        return first;
    }
    HomeScaffoldState *homeState() const
    {
        return home()->property("home").value<HomeScaffoldState *>();
    }
    SliverAppBarDelegate *bar() const
    {
        return home()
            ->property("appBar")
            .value<QQuickItem *>()
            ->property("state")
            .value<SliverAppBarDelegate *>();
    }
    QQuickItem *page() const
    {
        QVariant result;
        QMetaObject::invokeMethod(home(), "currentPage", Q_RETURN_ARG(QVariant, result));
        return result.value<QQuickItem *>();
    }
    HomeListState *list() const
    {
        QQuickItem *p = page();
        return p ? p->property("listState").value<HomeListState *>() : nullptr;
    }
    QQuickItem *listView() const
    {
        QQuickItem *p = page();
        return p ? p->property("listView").value<QQuickItem *>() : nullptr;
    }
    QQuickItem *item(const QString &name, QQuickItem *in = nullptr) const
    {
        return findItem(in ? in : screen(), name);
    }
    // Every item named so under `in`, in tree order.
    QList<QQuickItem *> items(const QString &name, QQuickItem *in = nullptr) const
    {
        return findItems(in ? in : screen(), name);
    }

    // Lets the catalogue answer and the answers reach the views.
    void answer()
    {
        services.clock->advance(300);
        QCoreApplication::processEvents();
        QTest::qWait(0);
    }
    // The shown list has its cards, laid out.
    bool cardsShown()
    {
        for (int i = 0; i < 20 && !(list() && list()->count() > 0); ++i)
            answer();
        (void)QQuickTest::qWaitForPolish(&view);
        return list() && list()->count() > 0 && !items(QStringLiteral("downloadButton")).isEmpty();
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&view, Qt::Key(key), modifiers);
    }
    QQuickItem *focused() const { return view.activeFocusItem(); }

    void click(QQuickItem *target) { clickItem(target); }

    test::TestServices services{true};
    console::Capture capture;

private:
    // Before the window: remembered scroll offsets belong to an earlier app.
    const bool m_freshOffsets = (HomeListState::forgetScrollOffsets(), true);
    ScreenHost m_host;

public:
    QQuickView &view = m_host.view();
};

// The accessible press action, as a screen reader or UI automation sends it.
inline bool accessiblePress(QQuickItem *item)
{
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!iface || !iface->actionInterface())
        return false;
    if (!iface->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()))
        return false;
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace orvo::test
