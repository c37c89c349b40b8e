#include "components/boundLoader.h"

#include <QQmlContext>
#include <QQmlInfo>

namespace orvo {

BoundLoader::BoundLoader(QQuickItem *parent) : QQuickItem(parent)
{
    // Focus given to the host reaches the item, as with Loader.
    setFlag(ItemIsFocusScope);
}

void BoundLoader::setSourceComponent(QQmlComponent *component)
{
    if (m_component == component)
        return;
    clear();
    m_component = component;
    Q_EMIT sourceComponentChanged();
    sync();
}

void BoundLoader::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    sync();
}

void BoundLoader::componentComplete()
{
    QQuickItem::componentComplete();
    sync();
}

void BoundLoader::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_item)
        m_item->setSize(newGeometry.size());
}

void BoundLoader::sync()
{
    if (!isComponentComplete())
        return;
    if (!m_active || !m_component) {
        clear();
        return;
    }
    if (m_item)
        return;

    QQmlContext *context = m_component->creationContext();
    if (!context)
        context = qmlContext(this);
    QObject *object = m_component->beginCreate(context);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        if (object) {
            m_component->completeCreate();
            delete object;
        }
        qmlWarning(this) << "no item made: " << m_component->errorString();
        return;
    }
    item->setParent(this);
    item->setParentItem(this);
    item->setSize(size());
    m_item = item;
    m_component->completeCreate();
    Q_EMIT itemChanged();
    Q_EMIT loaded();
}

void BoundLoader::clear()
{
    if (!m_item)
        return;
    QQuickItem *old = m_item;
    m_item = nullptr;
    // Out of the tree at once; deleted once the event that ended it has been handled, since it
    // may be the item's own signal that turned the host off.
    old->setParentItem(nullptr);
    old->setParent(nullptr);
    old->setVisible(false);
    old->deleteLater();
    Q_EMIT itemChanged();
}

} // namespace orvo
