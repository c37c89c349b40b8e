#include "platform/installNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

DBusInstallNotifier::DBusInstallNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
}

QString DBusInstallNotifier::inert(const QString &text)
{
    QString out = text;
    out.replace(u'&', QChar(0xff06)).replace(u'<', QChar(0xff1c)).replace(u'>', QChar(0xff1e));
    return out;
}

void DBusInstallNotifier::notify(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.orvo.Store"));
    call << m_appName << uint(0) << QStringLiteral("org.orvo.Store") << inert(summary)
         << inert(body) << QStringList() << hints << int(-1);
    // Nobody waits for the answer: a missing service is no error of ours.
    m_bus.asyncCall(call);
}

} // namespace orvo
