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
        Canceled, // the user stopped it: "已取消" until the next action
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
        // While running: the file's name, the bytes so far and of the whole (-1: unknown),
        // and the speed (bytes a second, -1 until measured) over the last window.
        QString fileName;
        qint64 received = 0;
        qint64 total = -1;
        double bytesPerSecond = -1;
        qint64 windowStart = -1; // the clock's time and the bytes the window began with
        qint64 windowBytes = 0;
    };
    // The window the speed is measured over: long enough to smooth the bursts of a transfer,
    // short enough to follow a change of pace, as a browser's list does.
    static constexpr qint64 kSpeedWindowMs = 1000;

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
    // The running download as a browser's list says it: "3.0 MB / 12.0 MB · 1.5 MB/s · 还剩 6
    // 秒" (the parts known so far); empty unless running.
    static QString transferText(const Entry &entry);
    // "还剩 6 秒", "还剩 3 分钟", "还剩 1 小时 5 分钟".
    static QString timeLeftText(qint64 seconds);

Q_SIGNALS:
    void entryChanged(const QString &url);

private:
    void onDownloadEvent(const DownloadEvent &event);
    void set(const QString &url, const Entry &entry);
    // Takes a running task's bytes into its entry and, once a window has passed, its speed.
    void measure(Entry &entry, const TransferBytes &bytes) const;

    DesktopServices m_services;
    QHash<QString, Entry> m_entries;     // package URL -> its download
    QHash<QString, QString> m_urlOfTask; // task id -> package URL, while it runs
    QSet<QString> m_cancelOnEnqueue;     // canceled before the task id arrived
    Subscription m_events;
};

} // namespace orvo
