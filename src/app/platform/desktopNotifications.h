#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace orvo {

// The program's side of org.freedesktop.Notifications: Notify calls with the program's name,
// icon and desktop entry, and the server's answers and signals routed back. Every call is
// asynchronous; without a bus nothing is sent and nothing comes back.
class DesktopNotifications final : public QObject
{
    Q_OBJECT

public:
    // What changes from one notice to the next; the rest of a Notify call is the program's.
    struct Notice
    {
        uint replaces = 0; // the server's id of the notice this one replaces, or 0 for a new one
        QString summary;
        QString body;
        QStringList actions; // key and label pairs
        QVariantMap hints;   // "desktop-entry" is added
    };
    // Gets the server's id of a sent notice, or nothing when the call failed.
    using IdHandler = std::function<void(std::optional<uint> id)>;

    // `appName`: the program as the notifications name it.
    explicit DesktopNotifications(QString appName, QDBusConnection bus, QObject *parent = nullptr);

    bool isConnected() const { return m_bus.isConnected(); }

    // From now on the server's ActionInvoked and NotificationClosed signals reach the handlers.
    void listen(std::function<void(uint id, const QString &actionKey)> onAction,
                std::function<void(uint id)> onClosed);
    // Asks the server what it can show (GetCapabilities); a failed call answers nothing.
    void askCapabilities(std::function<void(const QStringList &capabilities)> onAnswer);
    // Sends one Notify call; `onId`, if any, gets its answer.
    void notify(const Notice &notice, IdHandler onId = {});

    // The program's desktop entry and icon name, as installed.
    static const QString &desktopEntry();
    // A text some servers would read as markup made inert for every server: the three markup
    // characters become their full-width look-alikes instead of entities that a server
    // without markup would show verbatim.
    static QString inert(const QString &text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    QString m_appName;
    QDBusConnection m_bus;
    std::function<void(uint, const QString &)> m_onAction;
    std::function<void(uint)> m_onClosed;
};

} // namespace orvo
