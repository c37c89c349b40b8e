#include "components/accessibleNotice.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlProperty>
#include <QQuickWindow>

namespace orvo {

namespace {

// A progress bar as the accessibility bus reads it, with the value interface Qt Quick 6.4
// does not give one: the share done, from `from` to `to`. Everything else is what its
// Accessible attached properties say.
class ProgressBarAccessible : public QAccessibleObject, public QAccessibleValueInterface
{
public:
    explicit ProgressBarAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QAccessibleInterface *parent() const override
    {
        // The nearest ancestor the bus knows, as Qt Quick finds it for its own items.
        for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem()) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(p))
                return iface;
        }
        return item()->window() ? QAccessible::queryAccessibleInterface(item()->window()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QWindow *window() const override { return item()->window(); }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QString text(QAccessible::Text t) const override
    {
        const char *name = t == QAccessible::Name          ? "Accessible.name"
                           : t == QAccessible::Description ? "Accessible.description"
                                                           : nullptr;
        if (!name)
            return {};
        return QQmlProperty(item(), QString::fromLatin1(name), qmlContext(item()))
            .read()
            .toString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!item()->window() || !item()->window()->isVisible() || !item()->isVisible() ||
            qFuzzyIsNull(item()->opacity()))
            s.invisible = true;
        s.readOnly = true;
        return s;
    }
    QRect rect() const override
    {
        if (!item()->window())
            return {};
        const QRectF r = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
        return QRect(item()->window()->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QVariant currentValue() const override { return item()->property("value"); }
    void setCurrentValue(const QVariant &) override {} // shows progress, takes none
    QVariant maximumValue() const override { return item()->property("to"); }
    QVariant minimumValue() const override { return item()->property("from"); }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface *progressBarFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (item && object->inherits("QQuickProgressBar"))
        return new ProgressBarAccessible(item);
    return nullptr;
}

// After Qt Quick's own factory, which QML installs when it loads: the factory installed last
// is asked first.
void installProgressBarFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(progressBarFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void AccessibleNotice::setItem(QQuickItem *item)
{
    if (item == m_item)
        return;
    if (item && item->inherits("QQuickProgressBar")) {
        installProgressBarFactory();
        // An interface the bus asked for while the bar was being made is Qt Quick's, without
        // the value: dropped, the next question gets the one with it.
        QAccessibleInterface *made =
            QAccessible::isActive() ? QAccessible::queryAccessibleInterface(item) : nullptr;
        if (made && !made->valueInterface())
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    m_item = item;
    Q_EMIT itemChanged();
    // Made already failed: it says so as it shows.
    if (m_alert)
        sendAlert();
}

void AccessibleNotice::setValue(const QVariant &value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
    if (m_item && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(m_item.data(), value);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleNotice::setAlert(bool alert)
{
    if (alert == m_alert)
        return;
    m_alert = alert;
    Q_EMIT alertChanged();
    if (alert)
        sendAlert();
}

void AccessibleNotice::sendAlert()
{
    if (m_item && QAccessible::isActive()) {
        // The bus has no event for an alert as such: a screen reader reads an alert when it
        // shows, so it is shown anew as well.
        QAccessibleEvent shown(m_item.data(), QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
        QAccessibleEvent event(m_item.data(), QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace orvo
