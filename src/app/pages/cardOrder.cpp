/*
 * Keeps a container's child order in line with the children's vertical positions. A change of
 * children schedules one deferred sort by y, and ReadAfter places a single item behind a sibling
 * once its component is complete.
 */
#include "pages/cardOrder.h"

#include <QTimer>
#include <algorithm>

namespace orvo {

CardOrder::CardOrder(QObject *parent) : QObject(parent) {}

void CardOrder::setContent(QQuickItem *content)
{
    if (m_content == content)
        return;
    disconnect(m_childrenWatch);
    m_content = content;
    if (m_content)
        m_childrenWatch =
            connect(m_content, &QQuickItem::childrenChanged, this, &CardOrder::scheduleOrder);
    Q_EMIT contentChanged();
}

void CardOrder::scheduleOrder()
{
    if (m_orderPending)
        return;
    // Further changes before the timer fires add no second sort.
    m_orderPending = true;
    // After the layout pass that built the card: only then does it stand at its place.
    QTimer::singleShot(0, this, [this] {
        m_orderPending = false;
        orderCards();
    });
}

void CardOrder::orderCards()
{
    if (!m_content)
        return;
    QList<QQuickItem *> children = m_content->childItems();
    QList<QQuickItem *> sorted = children;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->y() < b->y(); });
    if (sorted == children)
        return;
    // With y values 200, 0, 100, the third goes after the second, then the first after the third,
    // giving 0, 100, 200.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted[i]->stackAfter(sorted[i - 1]);
}

ReadAfter::ReadAfter(QObject *parent) : QObject(parent) {}

void ReadAfter::componentComplete()
{
    if (m_item && m_after && m_item->parentItem() == m_after->parentItem())
        m_item->stackAfter(m_after);
}

} // namespace orvo
