#pragma once

#include "core/scheduler.h"
#include "platform/desktopOpener.h"
#include "platform/downloadNotifier.h"
#include "platform/services.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>
#include <memory>

class QNetworkReply;
class QTemporaryFile;

namespace orvo {

// The download manager of the desktop, on Qt Network. Each task streams its body into its own
// temporary file in the target directory and renames it over the target name only once the
// whole body has arrived with a 2xx status, so a failed download never leaves a partial file
// under that name nor touches an earlier one. Reports reach the callback on later turns of
// the event loop: enqueued, running (whenever the whole percent changes, at most one per
// reportIntervalMs, never above 99), then exactly one final report (complete 100, or failed /
// canceled with the last progress reported).
class HttpDownloadManager final : public QObject, public DownloadManager
{
    Q_OBJECT

public:
    struct Options
    {
        std::shared_ptr<DesktopOpener> opener;      // opens finished files
        std::shared_ptr<DownloadNotifier> notifier; // null: no notifications
        int stallTimeoutMs = 30000;                 // no byte for this long fails the task
        int maxRedirects = 10;
        int reportIntervalMs = 100;
        qint64 readBufferSize = 1024 * 1024; // Qt's default is unlimited
        // Extra trusted roots (tests with their own TLS server).
        QList<QSslCertificate> extraCaCertificates;
    };

    explicit HttpDownloadManager(Options options, QObject *parent = nullptr);
    ~HttpDownloadManager() override;

    void enqueue(const QString &url, const QString &savedDir, const QString &fileName,
                 bool showNotification, bool openFileFromNotification,
                 Callback<std::optional<QString>> done) override;
    void registerCallback(ProgressCallback callback) override;
    // Opens the finished file with the desktop's default handler; when the desktop has none
    // for its type (the usual case for .apk and .ipa) the folder that holds it is shown.
    void open(const QString &taskId, Callback<bool> done) override;

    // Stops a task that has not ended; its final report is "canceled".
    bool cancel(const QString &taskId);

    // The path of a task's finished file (empty until complete).
    QString filePath(const QString &taskId) const override;

    // Whether a redirect from `from` to `to` may be followed: http(s) only, never https->http.
    static bool redirectAllowed(const QUrl &from, const QUrl &to);
    // Whether the first bytes of a body are plainly an HTML page.
    static bool looksLikeHtml(const QByteArray &head);

private:
    struct Task;

    void start(const QString &taskId);
    void request(Task &task);
    void onMetaData(const QString &taskId);
    void onReadyRead(const QString &taskId);
    void onFinished(const QString &taskId);
    bool accept(Task &task);
    bool writeAvailable(Task &task);
    static int currentPercent(const Task &task);
    void progressChanged(Task &task);
    void reportRunning(const QString &taskId);
    void checkStall(const QString &taskId);
    void complete(Task &task);
    void fail(Task &task, const QString &reason, DownloadStatus status = DownloadStatus::Failed);
    void finishReply(Task &task);
    void post(Task &task, DownloadStatus status, int progress);
    void openFromNotification(const QString &taskId);

    Options m_options;
    QNetworkAccessManager m_network;
    ProgressCallback m_callback;
    QHash<QString, std::shared_ptr<Task>> m_tasks;
    quint64 m_nextId = 1;
    QByteArray m_chunk; // one read buffer shared by every task
};

} // namespace orvo
