#pragma once

#include "eventBus/home.h"
#include "platform/services.h"
#include "util/args.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

namespace orvo {

// Where every build's download stands, keyed by the build's package URL. Cards and the detail
// screen bind to the entry of their record, so a card that is reused for another build, or
// scrolled away and back, and a detail screen opened later, all show the same download; the
// state outlives every view. An outcome stays until the user acts on it, a new download of the
// build starts, or the list that shows it reloads.
class DownloadStore : public QObject
{
    Q_OBJECT

public:
    enum class Phase
    {
        Idle,     // nothing to show: "下载"
        Starting, // pressed; the download manager has not handed out a task yet
        Running,
        Done,
        Failed,
    };

    struct Entry
    {
        Phase phase = Phase::Idle;
        QString taskId;
        int progress = 0;         // whole percent, while running
        bool lengthKnown = false; // the server announced the length
        QString reason;           // one short line, when failed
        QString filePath;         // the finished file
        bool openable = false;    // finished, and a package kind this program installs
    };

    // Follows the downloads' reports on `bus`; starts and acts on them with `services`.
    DownloadStore(EventBus &bus, DesktopServices services, QObject *parent = nullptr);
    ~DownloadStore() override;

    // The entry of a package URL; an idle one when nothing was started.
    Entry entry(const QString &url) const;
    // Starting or running: "取消" stops it, and a press on "下载" starts nothing new.
    bool busy(const QString &url) const;
    bool succeeded(const QString &url) const { return entry(url).phase == Phase::Done; }
    bool failed(const QString &url) const { return entry(url).phase == Phase::Failed; }
    // Finished, and a package kind this program installs: "打开" is offered.
    bool openable(const QString &url) const
    {
        const Entry e = entry(url);
        return e.phase == Phase::Done && e.openable;
    }
    // The running task's id, absent while none runs.
    std::optional<QString> taskId(const QString &url) const
    {
        const QString id = entry(url).taskId;
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }

    // "下载" or "重试": the download action for the record, unless that build is already being
    // downloaded. `logTaskId` writes the task id to the console (the card does). Returns
    // whether a download started.
    bool start(const AppArgumentsPtr &record, bool logTaskId = false);
    // "取消": stops the running download of that build; its temporary file goes, earlier files
    // stay.
    void cancel(const QString &url);
    // "打开": a finished package is handed to the desktop; any other file is shown in its
    // folder (a name from the catalogue must never decide what runs).
    void open(const QString &url);
    // "在文件夹中显示".
    void showInFolder(const QString &url);
    // The list showing these builds reloaded: outcomes are dropped, running downloads stay.
    void forgetEnded(const QStringList &urls);
    // Forgets every build's download (a fresh start); running tasks are left to the manager.
    void clear();

    // The text a card and the detail screen show for an entry ("下载中 37%", "下载完成", the
    // reason of a failure); empty when idle.
    static QString statusText(const Entry &entry);

Q_SIGNALS:
    void entryChanged(const QString &url);

private:
    void onDownloadEvent(const DownloadEvent &event);
    void set(const QString &url, const Entry &entry);

    DesktopServices m_services;
    QHash<QString, Entry> m_entries;     // package URL -> its download
    QHash<QString, QString> m_urlOfTask; // task id -> package URL, while it runs
    QSet<QString> m_cancelOnEnqueue;     // canceled before the task id arrived
    Subscription m_events;
};

} // namespace orvo
