#include "pages/focusKeeper.h"
#include "pages/inputKind.h"

#include <algorithm>

namespace orvo {

namespace {

// How much of what surrounds a control scrolled into sight comes with it.
constexpr double kRevealMargin = 16.0;
// The longest walk along the focus chain: a window holds far fewer controls.
constexpr int kChainSteps = 2000;

} // namespace

FocusKeeper::FocusKeeper(QObject *parent) : QObject(parent) {}

FocusKeeper::~FocusKeeper()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void FocusKeeper::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_watch);
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        m_watch = connect(m_window, &QQuickWindow::activeFocusItemChanged, this,
                          &FocusKeeper::focusChanged);
    }
    Q_EMIT windowChanged();
}

QVariantList FocusKeeper::regionsValue() const
{
    QVariantList list;
    for (const QPointer<QQuickItem> &region : m_regions)
        list.append(QVariant::fromValue(region.data()));
    return list;
}

void FocusKeeper::setRegions(const QVariantList &regions)
{
    m_regions.clear();
    for (const QVariant &value : regions)
        m_regions.emplace_back(qobject_cast<QQuickItem *>(value.value<QObject *>()));
    Q_EMIT regionsChanged();
}

bool FocusKeeper::usable(QQuickItem *item) const
{
    return item && item->window() == m_window && item->isVisible() && item->isEnabled() &&
           item->activeFocusOnTab();
}

bool FocusKeeper::eventFilter(QObject *watched, QEvent *event)
{
    // Only looks: the window gets every event as it came.
    m_pointerInput = pointerInputAfter(event, m_pointerInput);
    return QObject::eventFilter(watched, event);
}

QQuickItem *FocusKeeper::regionOf(QQuickItem *item) const
{
    if (!item)
        return nullptr;
    for (const QPointer<QQuickItem> &region : m_regions) {
        if (region && (region == item || region->isAncestorOf(item)))
            return region;
    }
    return nullptr;
}

bool FocusKeeper::focusIsIn(QQuickItem *region) const
{
    QQuickItem *item = m_window ? m_window->activeFocusItem() : nullptr;
    return usable(item) && (region == item || region->isAncestorOf(item));
}

QQuickItem *FocusKeeper::firstControlIn(QQuickItem *region) const
{
    QQuickItem *first = nullptr;
    QQuickItem *item = region;
    for (int i = 0; i < kChainSteps; ++i) {
        item = item->nextItemInFocusChain(true);
        if (!item || item == first)
            return nullptr; // round the whole chain
        if (!first)
            first = item;
        if (region->isAncestorOf(item) && usable(item))
            return item;
    }
    return nullptr;
}

void FocusKeeper::give(QQuickItem *item)
{
    // The Tab reason: a control shows its ring by it.
    item->forceActiveFocus(Qt::TabFocusReason);
}

void FocusKeeper::focusChanged()
{
    QQuickItem *item = m_window ? m_window->activeFocusItem() : nullptr;
    if (usable(item)) {
        m_last = item;
        m_hadControl = true;
        m_lastRegion = regionOf(item);
        if (m_lastRegion)
            m_regionFocus.insert(m_lastRegion, item);
        // Its stand-ins, nearest first, the one before it ahead of the one after it: what
        // precedes a control in the chain is of the same build (a card's "下载" before its
        // "取消").
        m_neighbours.clear();
        QQuickItem *before = item;
        QQuickItem *after = item;
        for (int i = 0; i < kNeighbours; ++i) {
            before = before ? before->nextItemInFocusChain(false) : nullptr;
            after = after ? after->nextItemInFocusChain(true) : nullptr;
            if (before && before != item)
                m_neighbours.emplace_back(before);
            if (after && after != item)
                m_neighbours.emplace_back(after);
        }
        if (!m_pointerInput)
            reveal(item);
        return;
    }
    // The focus went to no control: lost with the control that had it, or given to a plain
    // item on purpose (a click beside the controls), which is left as it is.
    if (m_hadControl && !m_restorePending && !usable(m_last)) {
        m_restorePending = true;
        // Once what took its place is there: a reloaded list builds its new cards first.
        QMetaObject::invokeMethod(this, &FocusKeeper::restore, Qt::QueuedConnection);
    }
}

void FocusKeeper::restore()
{
    m_restorePending = false;
    if (!m_window || usable(m_window->activeFocusItem()))
        return; // the focus has found a control meanwhile
    QQuickItem *region = m_lastRegion;
    const bool inRegion = region && region->isVisible();
    const auto fits = [&](QQuickItem *item) {
        return usable(item) && (!region || region->isAncestorOf(item));
    };
    if (fits(m_last))
        return give(m_last);
    for (const QPointer<QQuickItem> &neighbour : m_neighbours) {
        if (fits(neighbour))
            return give(neighbour);
    }
    if (inRegion)
        enter(region);
}

void FocusKeeper::moveRegion(int step)
{
    std::vector<QQuickItem *> shown;
    for (const QPointer<QQuickItem> &region : m_regions) {
        if (region && region->isVisible() && region->width() > 0 && region->height() > 0 &&
            std::find(shown.begin(), shown.end(), region.data()) == shown.end())
            shown.push_back(region);
    }
    if (shown.empty())
        return;
    const int count = int(shown.size());
    QQuickItem *current = regionOf(m_window ? m_window->activeFocusItem() : nullptr);
    const auto at = std::find(shown.begin(), shown.end(), current);
    const int index = at == shown.end() ? (step > 0 ? -1 : count) : int(at - shown.begin());
    enter(shown[size_t(((index + step) % count + count) % count)]);
}

void FocusKeeper::enter(QQuickItem *region)
{
    const QPointer<QQuickItem> was = m_regionFocus.value(region);
    if (usable(was) && region->isAncestorOf(was))
        return give(was);
    Q_EMIT enterRequested(region);
    if (focusIsIn(region))
        return;
    if (QQuickItem *first = firstControlIn(region))
        give(first);
}

void FocusKeeper::reveal(QQuickItem *item)
{
    // Every vertical Flickable around it but a ListView, whose rows the list keeps in sight
    // below its pinned header itself.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable") || p->inherits("QQuickListView"))
            continue;
        auto *content = p->property("contentItem").value<QQuickItem *>();
        const double height = p->height();
        const double contentHeight = p->property("contentHeight").toDouble();
        if (!content || contentHeight <= height)
            continue;
        const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const double y = p->property("contentY").toDouble();
        const double origin = p->property("originY").toDouble();
        const double last = origin + contentHeight - height;
        double to = y;
        if (r.top() - kRevealMargin < y)
            to = r.top() - kRevealMargin;
        else if (r.bottom() + kRevealMargin > y + height)
            to = std::min(r.bottom() + kRevealMargin - height, r.top() - kRevealMargin);
        to = std::clamp(to, origin, std::max(origin, last));
        if (to != y)
            p->setProperty("contentY", to);
    }
}

} // namespace orvo
