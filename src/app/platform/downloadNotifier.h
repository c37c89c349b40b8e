#pragma once

#include "platform/desktopNotifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace orvo {

// Shows a download's progress and end on the desktop. Best effort: a desktop without a
// notification service shows nothing and reports nothing.
class DownloadNotifier
{
public:
    struct State
    {
        QString taskId;
        QString fileName;
        int status = 0; // DownloadStatus
        int progress = 0;
        bool openable = false; // a finished file that the user may open from the notification
        QString build;         // product line, environment and version; may be empty
        QString reason;        // why a failed task failed
        QString filePath;      // the finished file
        bool lengthKnown = true;
    };

    virtual ~DownloadNotifier() = default;
    virtual void show(const State &state) = 0;
    // Called with the task id when the user picks a notification's open action.
    virtual void setOpenHandler(std::function<void(const QString &taskId)> handler) = 0;
    // Called with the task id when the user picks "show in folder" on a finished download.
    virtual void setShowHandler(std::function<void(const QString &taskId)> handler)
    {
        Q_UNUSED(handler);
    }
    // Called with the task id when the user picks "取消" on a running download.
    virtual void setCancelHandler(std::function<void(const QString &taskId)> handler)
    {
        Q_UNUSED(handler);
    }
};

// org.freedesktop.Notifications on the session bus, called asynchronously. One notification
// per task, replaced as the task moves on, from its first running report on (a task that ends
// at once shows only its end): the file's name as its summary; the state, the build and, for a
// failure, the reason as its body; the program's icon and desktop entry; "取消" while it runs;
// and once the file is there, actions to open it and to show it in its folder.
class DBusNotifier final : public QObject, public DownloadNotifier
{
    Q_OBJECT

public:
    // `appName`: the program as the notifications name it.
    explicit DBusNotifier(QString appName, QDBusConnection bus = QDBusConnection::sessionBus(),
                          QObject *parent = nullptr);
    ~DBusNotifier() override;

    void show(const State &state) override;
    void setOpenHandler(std::function<void(const QString &taskId)> handler) override;
    void setShowHandler(std::function<void(const QString &taskId)> handler) override;
    void setCancelHandler(std::function<void(const QString &taskId)> handler) override;

    // The first line of the body: "下载完成", "下载失败", "下载中 37%", ...
    static QString bodyText(const State &state);
    // The whole body: that line, the build, and for a failure the reason, as plain text.
    static QString bodyLines(const State &state);

private:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id);

    struct Entry
    {
        uint id = 0; // the server's notification id, once known
        bool inFlight = false;
        std::optional<State> next; // the newest state, sent when the call in flight returns
        bool openable = false;
        bool showable = false;
        bool cancellable = false;
    };
    void send(const QString &taskId);

    QHash<QString, Entry> m_entries;
    std::function<void(const QString &)> m_openHandler;
    std::function<void(const QString &)> m_showHandler;
    std::function<void(const QString &)> m_cancelHandler;
    bool m_markup = true; // escape the body unless the server says it shows no markup
    DesktopNotifications m_notices;
};

} // namespace orvo
