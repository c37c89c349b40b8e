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
    fitItem();
}

void BoundLoader::fitItem()
{
    // As Loader: a size given to the host is the item's; otherwise the host takes the item's.
    QQuickItem *made = item();
    if (!made)
        return;
    if (widthValid())
        made->setWidth(width());
    else
        setImplicitWidth(made->width());
    if (heightValid())
        made->setHeight(height());
    else
        setImplicitHeight(made->height());
}

void BoundLoader::sync()
{
    if (!isComponentComplete())
        return;
    if (!m_active || !m_component) {
        clear();
        return;
    }
    if (m_object)
        return;

    QQmlContext *context = m_component->creationContext();
    if (!context)
        context = qmlContext(this);
    QObject *object = m_component->beginCreate(context);
    if (!object) {
        qmlWarning(this) << "nothing made: " << m_component->errorString();
        return;
    }
    object->setParent(this);
    m_object = object;
    if (QQuickItem *made = item()) {
        made->setParentItem(this);
        connect(made, &QQuickItem::widthChanged, this, &BoundLoader::fitItem);
        connect(made, &QQuickItem::heightChanged, this, &BoundLoader::fitItem);
        fitItem();
    }
    m_component->completeCreate();
    fitItem(); // the item's own bindings have now set its size
    Q_EMIT itemChanged();
    Q_EMIT loaded();
}

void BoundLoader::clear()
{
    if (!m_object)
        return;
    QObject *old = m_object;
    QQuickItem *oldItem = item();
    m_object = nullptr;
    // Out of the tree at once; deleted once the event that ended it has been handled, since it
    // may be the item's own signal that turned the host off.
    disconnect(old, nullptr, this, nullptr);
    if (oldItem) {
        oldItem->setParentItem(nullptr);
        oldItem->setVisible(false);
    }
    old->setParent(nullptr);
    old->deleteLater();
    // As Loader: an empty host has no size of its own.
    if (!widthValid())
        setImplicitWidth(0);
    if (!heightValid())
        setImplicitHeight(0);
    Q_EMIT itemChanged();
}

} // namespace orvo
