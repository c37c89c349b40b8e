/*
 * Decides whether dark colours apply, either from a fixed mode or by following the desktop
 * portal's setting over D-Bus. In system mode setMode() subscribes to changes and sends an
 * asynchronous read; the signal and the reply both end in take(), which unwraps the value and
 * passes the outcome to setDark(). A connection held in m_bus means that following is on, and
 * m_settled records that a signal has arrived, after which a read's reply is no longer applied.
 */
#include "platform/colorScheme.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace orvo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// A variant as D-Bus hands it over: possibly wrapped in variants (Read wraps the value once
// more than ReadOne). Bounded: a reply nested without end is no colour scheme.
QVariant unwrap(QVariant value)
{
    // A 1 wrapped twice, as Read returns it, takes two passes; a value still wrapped after four
    // stays a variant, which take() counts as not dark.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        // An unknown structure: not a number.
        return {};
    }
    return value;
}
} // namespace

std::optional<ColorScheme::Mode> ColorScheme::parseMode(const QString &word)
{
    if (word == QLatin1String("light"))
        return Mode::Light;
    if (word == QLatin1String("dark"))
        return Mode::Dark;
    if (word == QLatin1String("system"))
        return Mode::System;
    return std::nullopt;
}

ColorScheme::ColorScheme(QObject *parent) : QObject(parent) {}

void ColorScheme::setMode(Mode mode, const QDBusConnection &bus)
{
    // Runs for each mode, so a repeated System does not subscribe twice, and a reply still pending
    // when a fixed mode is set finds m_bus empty.
    stopFollowing();
    m_mode = mode;
    if (mode != Mode::System) {
        setDark(mode == Mode::Dark);
        return;
    }
    // Light holds until the portal answers, and for good when the bus is not connected or the
    // reads fail.
    setDark(false);
    if (!bus.isConnected())
        return;
    m_bus = bus;
    m_settled = false;
    // Subscribed before the read is sent, so a change made between the two is not missed.
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                   SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(QStringLiteral("ReadOne"));
}

void ColorScheme::stopFollowing()
{
    if (m_bus) {
        m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                          SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        m_bus.reset();
    }
}

void ColorScheme::read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kNamespace << kKey;
    // Never waited for: the first frame does not depend on the desktop's answer.
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, kReadTimeoutMs), this);
    // A copy, because m_bus may be reset or replaced before the reply comes.
    const QDBusConnection asked = *m_bus;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, asked](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // A later setMode has spoken since.
                if (!m_bus || m_bus->name() != asked.name())
                    return;
                const QDBusMessage reply = w->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    // Portals before version 2 have Read only.
                    if (method == QLatin1String("ReadOne") &&
                        reply.errorName() == QDBusError::errorString(QDBusError::UnknownMethod)) {
                        read(QStringLiteral("Read"));
                        return;
                    }
                } else if (!reply.arguments().isEmpty() && !m_settled) {
                    // (A change signalled while the answer was on its way is newer.)
                    take(reply.arguments().constFirst());
                }
                // Also emitted when the read failed or its value was passed over; on the fallback
                // path only the second reply gets here.
                Q_EMIT portalRead();
            });
}

void ColorScheme::onSettingChanged(const QString &nameSpace, const QString &key,
                                   const QDBusVariant &value)
{
    if (m_mode != Mode::System || nameSpace != kNamespace || key != kKey)
        return;
    m_settled = true;
    take(value.variant());
}

void ColorScheme::take(const QVariant &value)
{
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // Only 1 means dark: 0, 2 or a value that is no number all give light.
    setDark(ok && scheme == 1);
}

void ColorScheme::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

} // namespace orvo
