/*
 * Sends an install's summary and body to DesktopNotifications as one notice in the device
 * category.
 */
#include "platform/installNotifier.h"

namespace orvo {

DBusInstallNotifier::DBusInstallNotifier(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_notices(std::move(appName), std::move(bus))
{
}

QString DBusInstallNotifier::inert(const QString &text)
{
    return DesktopNotifications::inert(text);
}

void DBusInstallNotifier::notify(const QString &summary, const QString &body)
{
    DesktopNotifications::Notice notice;
    // Both texts are made inert here, so callers pass them as they are.
    notice.summary = inert(summary);
    notice.body = inert(body);
    notice.hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    m_notices.notify(notice);
}

} // namespace orvo
