/*
 * Makes sure one start of the program holds a name on the session bus. claim() exports this
 * object, then asks for the name; a start that loses it calls Activate() on the owner, which
 * raises the window set there. Failures along the way let the start run by itself.
 */
#include "singleInstance.h"

#include "core/console.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace orvo::runner {

QString SingleInstance::serviceName()
{
    return QStringLiteral("org.orvo.Store");
}

QString SingleInstance::objectPath()
{
    return QStringLiteral("/org/orvo/Store");
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

SingleInstance::~SingleInstance()
{
    // Both were registered by the claim() that won the name; the other ways out of claim() leave
    // nothing exported.
    if (m_owner) {
        m_bus.unregisterObject(objectPath());
        m_bus.unregisterService(serviceName());
    }
}

bool SingleInstance::claim()
{
    if (!m_bus.isConnected())
        return true;
    // The object first: a later start may call it as soon as the name is ours.
    if (!m_bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots))
        return true;
    QDBusConnectionInterface *names = m_bus.interface();
    const auto reply =
        names ? names->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement)
              : QDBusReply<QDBusConnectionInterface::RegisterServiceReply>();
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return true;
    }
    // Without the name this object must not stay exported, whichever way the request failed.
    m_bus.unregisterObject(objectPath());
    if (!reply.isValid())
        return true; // the bus would not say: run rather than vanish
    const QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), serviceName(), QStringLiteral("Activate"));
    // Waits at most 5000 ms while GUI events are still handled; a timeout comes back as an error
    // message too.
    const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, 5000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // The owner does not answer (hung, or going away): this start runs on its own.
        console::error(QStringLiteral("the running Orvo Store did not answer: ") +
                       answer.errorMessage());
        return true;
    }
    return false;
}

void SingleInstance::Activate()
{
    // The pointer clears itself when the window is destroyed; activated() is still emitted then.
    if (m_window) {
        // Clears the minimised flag alone, so a window that was also maximised comes back
        // maximised.
        if (m_window->windowStates().testFlag(Qt::WindowMinimized))
            m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
    }
    Q_EMIT activated();
}

} // namespace orvo::runner
