#pragma once

#include "eventBus/home.h"
#include "util/args.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orvo {

// The state of the build detail screen ("/app-detail"). The screen creates one when it opens
// and it lives exactly as long as the screen; the record itself is never kept here: the view
// hands in its route argument on every rebuild.
class AppDetailState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
    Q_PROPERTY(bool progressBusy READ progressBusy NOTIFY progressChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    // What assistive technologies read for the bar: the percent, or that it is busy.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString taskId READ taskIdText NOTIFY taskIdChanged)
    Q_PROPERTY(bool hasTaskId READ hasTaskId NOTIFY taskIdChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    explicit AppDetailState(QObject *parent = nullptr);
    ~AppDetailState() override;

    int progress() const { return m_progress; }
    bool progressShown() const { return m_progress != 0 || m_busy; }
    // The task runs and its length is unknown: a busy bar instead of a fill that stays at 0.
    bool progressBusy() const { return m_busy; }
    // The bar's fill: progress / 100, a full bar from 100 on.
    double progressFraction() const;
    QString progressText() const
    {
        return m_busy ? QStringLiteral("下载中") : QString::number(m_progress) + u'%';
    }
    const std::optional<QString> &taskId() const { return m_taskId; }
    QString taskIdText() const { return m_taskId.value_or(QString()); }
    bool hasTaskId() const { return m_taskId.has_value(); }
    bool isOpen() const { return m_alive != nullptr; }

    // The text of the QR code and of the share: the package URL, on iOS pointing at the
    // install page ("static/apps" becomes "info", a trailing "….plist" file name goes).
    Q_INVOKABLE QString _share(const QString &url) const;

    // Title bar: long title and environment joined without a space (Tarn股票RC).
    Q_INVOKABLE QString title(const orvo::AppRecord &record) const;
    // Heading: long title, groupName and environment with single spaces (Tarn股票 android RC).
    Q_INVOKABLE QString heading(const orvo::AppRecord &record) const;
    Q_INVOKABLE QString versionPrefix() const { return QStringLiteral("版本: "); }
    Q_INVOKABLE QString timeLine(const orvo::AppRecord &record) const;
    // The version as the title bar and the header block show it (a bounded prefix).
    Q_INVOKABLE QString version(const orvo::AppRecord &record) const;
    // The release notes as shown: the first 64 Ki code units, and whether the rest was cut.
    Q_INVOKABLE QString notes(const orvo::AppRecord &record) const;
    Q_INVOKABLE bool notesCut(const orvo::AppRecord &record) const;
    Q_INVOKABLE QString notesCutNote() const
    {
        return QStringLiteral("（版本说明过长，其余部分未显示）");
    }
    Q_INVOKABLE QString shareText(const orvo::AppRecord &record) const;

    // "下载": the download action with this screen's completion steps.
    Q_INVOKABLE void download(const orvo::AppRecord &record);
    // "分享": hands _share(downloadUrl) alone to the share service.
    Q_INVOKABLE void share(const orvo::AppRecord &record);
    // The screen is closing: no event, completion or simulated value reaches it any more.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void progressChanged();
    void taskIdChanged();
    void openChanged();

private:
    void setProgress(int progress);
    void onDownloadEvent(const DownloadEvent &event);

    int m_progress = 0;
    bool m_busy = false;
    std::optional<QString> m_taskId;
    // Context of every timer and completion started by the screen: deleted on close, which
    // stops a running simulated progress and drops late completions.
    QObject *m_alive = nullptr;
    Subscription m_downloads;
};

} // namespace orvo
