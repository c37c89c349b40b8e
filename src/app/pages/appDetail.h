#pragma once

#include "util/args.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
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
    // The screen's build: its download is followed in the download store, which outlives the
    // screen (a download started on a card shows here, and goes on when the screen closes).
    Q_PROPERTY(orvo::AppRecord record READ record WRITE setRecord NOTIFY recordChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
    Q_PROPERTY(bool progressBusy READ progressBusy NOTIFY progressChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    // What assistive technologies read for the bar: the percent, or that it is busy.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString taskId READ taskIdText NOTIFY progressChanged)
    Q_PROPERTY(bool hasTaskId READ hasTaskId NOTIFY progressChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    // The download as a line of text ("下载中 37%", "下载完成", why it failed) and what can be
    // done about it; empty and false while nothing runs or waits for the user.
    Q_PROPERTY(QString statusText READ statusText NOTIFY progressChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY progressChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY progressChanged)
    Q_PROPERTY(bool openable READ openable NOTIFY progressChanged)
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY progressChanged)
    // The download button's label: "下载", "下载中" while it runs, "重新下载" once done.
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY progressChanged)
    // While it runs, as a browser's download list: the file's name, and "3.0 MB / 12.0 MB ·
    // 1.5 MB/s · 还剩 6 秒"; empty otherwise.
    Q_PROPERTY(QString fileName READ fileName NOTIFY progressChanged)
    Q_PROPERTY(QString transferText READ transferText NOTIFY progressChanged)

public:
    explicit AppDetailState(QObject *parent = nullptr);
    ~AppDetailState() override;

    AppRecord record() const { return m_record; }
    void setRecord(const AppRecord &record);

    int progress() const;
    // While the build downloads (busy until its length is known); hidden once it has ended.
    bool progressShown() const;
    // The task runs and its length is unknown: a busy bar instead of a fill that stays at 0.
    bool progressBusy() const;
    // The bar's fill: progress / 100, a full bar from 100 on.
    double progressFraction() const;
    QString progressText() const
    {
        return progressBusy() ? QCoreApplication::translate("appDetail", "下载中")
                              : QString::number(progress()) + u'%';
    }
    std::optional<QString> taskId() const;
    QString taskIdText() const { return taskId().value_or(QString()); }
    bool hasTaskId() const { return taskId().has_value(); }
    bool isOpen() const { return m_alive != nullptr; }
    QString statusText() const;
    bool succeeded() const;
    bool failed() const;
    bool openable() const;
    bool cancellable() const;
    QString downloadLabel() const;
    QString fileName() const;
    QString transferText() const;

    // The text of the QR code and of the share: the package URL, on iOS pointing at the
    // install page ("static/apps" becomes "info", a trailing "….plist" file name goes).
    Q_INVOKABLE QString _share(const QString &url) const;

    // Title bar: long title and environment joined without a space (Tarn股票RC).
    Q_INVOKABLE QString title(const orvo::AppRecord &record) const;
    // Heading: long title, groupName and environment with single spaces (Tarn股票 android RC).
    Q_INVOKABLE QString heading(const orvo::AppRecord &record) const;
    Q_INVOKABLE QString versionPrefix() const
    {
        return QCoreApplication::translate("appDetail", "版本: ");
    }
    Q_INVOKABLE QString timeLine(const orvo::AppRecord &record) const;
    // The version as the title bar and the header block show it (a bounded prefix).
    Q_INVOKABLE QString version(const orvo::AppRecord &record) const;
    // The release notes as shown: the first 64 Ki code units, and whether the rest was cut.
    Q_INVOKABLE QString notes(const orvo::AppRecord &record) const;
    Q_INVOKABLE bool notesCut(const orvo::AppRecord &record) const;
    Q_INVOKABLE QString notesCutNote() const
    {
        return QCoreApplication::translate("appDetail", "（版本说明过长，其余部分未显示）");
    }
    Q_INVOKABLE QString shareText(const orvo::AppRecord &record) const;
    // The build's facts the server sent, in order (build number, branch, commit, size, uploaded
    // at, minimum OS): each {label, value, description}, bounded plain texts; empty for a
    // server that sends none. The commit shows short, the whole hash is its description.
    Q_INVOKABLE QVariantList facts(const orvo::AppRecord &record) const;
    Q_INVOKABLE bool hasCiLink(const orvo::AppRecord &record) const;
    // "CI 构建": the CI job's page, in the browser.
    Q_INVOKABLE void openCiLink(const orvo::AppRecord &record);

    // "下载" and "重试": the download action for the build, unless it is already being
    // downloaded.
    Q_INVOKABLE void download(const orvo::AppRecord &record);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void openFile();
    Q_INVOKABLE void showInFolder();
    // "分享": hands shareText (the stable package link when the record has one, else
    // _share(downloadUrl)) alone to the share service.
    Q_INVOKABLE void share(const orvo::AppRecord &record);
    // The screen is closing: no event, completion or simulated value reaches it any more.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void recordChanged();
    void progressChanged();
    void openChanged();

private:
    void setFakeProgress(int progress);
    QString url() const { return m_record.downloadUrl(); }

    AppRecord m_record;
    int m_fakeProgress = 0; // iOS: the simulated install progress
    // Context of every timer and completion started by the screen: deleted on close, which
    // stops a running simulated progress and drops late completions.
    QObject *m_alive = nullptr;
};

} // namespace orvo
