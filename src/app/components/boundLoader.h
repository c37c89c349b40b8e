#pragma once

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// Loader for a component declared in a view with `pragma ComponentBehavior: Bound`. Qt 6.4's
// Loader builds its item in a context of its own, which a bound component refuses ("Cannot
// instantiate bound component outside its creation context"); this one builds it in the
// component's own context. The item is the host's child (visual and QObject); sized as Loader
// sizes it (a size given to the host is the item's, otherwise the host takes the item's); it
// exists while `active` holds and is destroyed when it ends. A component of no item (a popup)
// is made the same way and offered as `object` only.
class BoundLoader : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlComponent *sourceComponent READ sourceComponent WRITE setSourceComponent NOTIFY
                   sourceComponentChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QQuickItem *item READ item NOTIFY itemChanged)
    // What the component made, item or not.
    Q_PROPERTY(QObject *object READ object NOTIFY itemChanged)

public:
    explicit BoundLoader(QQuickItem *parent = nullptr);

    QQmlComponent *sourceComponent() const { return m_component; }
    void setSourceComponent(QQmlComponent *component);
    bool active() const { return m_active; }
    void setActive(bool active);
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(m_object.data()); }
    QObject *object() const { return m_object; }

Q_SIGNALS:
    void sourceComponentChanged();
    void activeChanged();
    void itemChanged();
    // The item exists and is complete.
    void loaded();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void sync();
    void clear();
    void fitItem();

    QPointer<QQmlComponent> m_component;
    QPointer<QObject> m_object;
    bool m_active = true;
};

} // namespace orvo
