#include "support/screenhost.h"

#include "routes/index.h"

#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace orvo::test {

ScreenHost::ScreenHost(QSize size)
{
    orvo::main(m_view);
    m_view.resize(size);
    m_view.show();
    (void)QTest::qWaitForWindowExposed(&m_view);
}

ScreenHost::~ScreenHost() = default;

QQuickItem *ScreenHost::root() const
{
    return m_view.rootObject();
}

QQuickItem *ScreenHost::stack() const
{
    return root() ? root()->property("stack").value<QQuickItem *>() : nullptr;
}

QQuickItem *ScreenHost::currentScreen() const
{
    return stack() ? stack()->property("currentItem").value<QQuickItem *>() : nullptr;
}

int ScreenHost::depth() const
{
    return stack() ? stack()->property("depth").toInt() : 0;
}

bool ScreenHost::waitIdle(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return stack() && !stack()->property("busy").toBool(); },
                           timeoutMs);
}

QImage ScreenHost::grab()
{
    return m_view.grabWindow();
}

void clickItem(QQuickItem *item)
{
    if (!item || !item->window())
        return;
    // Lay out first: an item that just became visible sits at its old place until the polish.
    (void)QQuickTest::qWaitForPolish(item->window());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace orvo::test
