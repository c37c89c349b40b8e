#pragma once

#include "core/scheduler.h"
#include "net/transfer.h"
#include "platform/desktopOpener.h"
#include "platform/downloadNotifier.h"
#include "platform/services.h"

#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>
#include <memory>

namespace orvo {

// The download manager of the desktop. Its requests go through the network layer (net/, on
// libcurl, on the user-interface thread: proxies, TLS and HTTP/2 as the catalogue client has
// them), which hands over every head line and the chunked body as it came; redirects are
// followed here, hop by hop. Every answer is judged strictly: only 200 or 203 with a
// non-empty body in the identity coding is a package, and a file of a kind this program
// installs (.apk, .ipa) must also pass the package check before it is put in place. What the
// program holds of a body is the layer's read buffer: each piece goes to the file at once.
//
// Each task streams its body into its own temporary file in the target directory and renames
// it over the target name only once the whole body has arrived, so a failed download never
// leaves a partial file under that name nor touches an earlier one. A file under the target
// name is replaced only when it records this very URL as its origin (an earlier download of
// the same build); any other file is kept and the task takes "name (2).ext", as it does when
// another unfinished task holds the name. Reports reach the callback on later turns
// of the event loop: enqueued, running (whenever the whole percent changes, at most one per
// reportIntervalMs, never above 99; 0 throughout when the length is unknown), then exactly one
// final report (complete 100, or failed / canceled with the last progress reported).
class HttpDownloadManager final : public QObject, public DownloadManager
{
    Q_OBJECT

public:
    struct Options
    {
        std::shared_ptr<DesktopOpener> opener;      // opens finished files
        std::shared_ptr<DownloadNotifier> notifier; // null: no notifications
        int stallTimeoutMs = 30000;                 // no byte for this long fails the task
        // A transfer that stays slower than this for minRateWindowMs fails (curl's
        // --speed-limit / --speed-time); 0 turns the check off.
        qint64 minBytesPerSecond = 1024;
        int minRateWindowMs = 60000;
        int maxRedirects = 10;
        int reportIntervalMs = 100;
        qint64 readBufferSize = 256 * 1024; // bytes read from the socket at a time
        // Extra trusted roots (tests with their own TLS server).
        QList<QSslCertificate> extraCaCertificates;
        // The clock of the stall, rate and report rules; null: Qt's timers (real time).
        std::shared_ptr<Scheduler> scheduler;
        // The network layer; null: one of its own.
        std::shared_ptr<net::Network> network;
    };

    explicit HttpDownloadManager(Options options, QObject *parent = nullptr);
    ~HttpDownloadManager() override;

    void enqueue(const QString &url, const QString &savedDir, const QString &fileName,
                 bool showNotification, bool openFileFromNotification,
                 Callback<std::optional<QString>> done) override;
    void registerCallback(ProgressCallback callback) override;
    // Opens a finished package (.apk, .ipa) with the desktop's default handler; when the desktop
    // has none for its type (the usual case) nothing opens and the answer is false. Any other
    // file is never opened: its name came from the catalogue, which must not choose what the
    // desktop runs or renders.
    void open(const QString &taskId, Callback<bool> done) override;
    void describe(const QString &taskId, const QString &build) override;
    void expectSha256(const QString &taskId, const QString &sha256) override;
    bool lengthUnknown(const QString &taskId) const override;
    bool opensWhenComplete(const QString &taskId) const override;
    TransferBytes transfer(const QString &taskId) const override;

    // Stops a task that has not ended; its final report is "canceled".
    bool cancel(const QString &taskId) override;
    // Shows a finished task's file in the desktop's file manager.
    bool showInFolder(const QString &taskId) override;
    // Why a task failed (empty while it runs or when it did not fail), in detail, for the
    // console.
    QString failureReason(const QString &taskId) const;
    // The same in one short Chinese line for the window (empty unless the task failed).
    QString shortReason(const QString &taskId) const override;

    // The path of a task's finished file (empty until complete).
    QString filePath(const QString &taskId) const override;

    // Whether a redirect from `from` to `to` may be followed: http(s) only, never https->http.
    static bool redirectAllowed(const QUrl &from, const QUrl &to);
    // Whether the first bytes of a body are plainly an HTML page.
    static bool looksLikeHtml(const QByteArray &head);
    // Writes all of data to a file descriptor; the reason when it cannot ("no space left on
    // device" for a full disk), empty on success.
    static QString writeAll(int fd, const char *data, qint64 size);
    // "name (n).ext": the name a task gets when an earlier one holds `name`.
    static QString numberedName(const QString &name, int n);

    // What a failure comes down to, for the short line the window shows.
    enum class Cause
    {
        None,
        NotAPackage, // an HTML or text page, an empty body, a failed package check
        Cut,         // the body or the connection ended early
        Timeout,     // silence or a crawl
        HttpStatus,  // an HTTP error status
        Connect,     // no connection to the server
        DiskFull,
        CannotWrite, // the download folder or file
        Encoding,    // a content or transfer coding that was not asked for
        Redirect,    // a redirect refused, broken or endless
        Checksum,    // the body is not the package the catalogue named (SHA-256)
        Other,
    };
    // The line shown for a cause; `status` is the HTTP status of an HttpStatus failure.
    static QString shortText(Cause cause, int status = 0);

private:
    struct Task;
    struct Wire;

    // Whether a download from `origin` must leave what is at `path` alone: a file or link that
    // this program did not write from that same URL.
    bool mustKeep(const QString &path, const QString &origin) const;
    QString chooseName(const QString &dir, const QString &name, const QString &url,
                       const Task *self = nullptr) const;
    void start(const QString &taskId);
    void request(Task &task);
    bool onHeaderLine(Task &task, QByteArrayView line);
    void onDone(Task &task, const net::Outcome &outcome);
    Scheduler &clock() const
    {
        return *m_options.scheduler; // the one given, or its own real-time one
    }
    bool parseHead(Task &task);
    bool accept(Task &task);
    bool feedBody(Task &task, const char *data, qint64 size);
    bool writeBody(Task &task, const char *data, qint64 size);
    void bodyDone(Task &task);
    static int currentPercent(const Task &task);
    void progressChanged(Task &task);
    void reportRunning(const QString &taskId);
    void checkPace(const QString &taskId);
    void noteProgress(Task &task, qint64 bytes);
    bool checkPackage(Task &task);
    void complete(Task &task);
    void fail(Task &task, Cause cause, const QString &reason);
    void end(Task &task, DownloadStatus status);
    void dropWire(Task &task);
    void post(Task &task, DownloadStatus status, int progress);
    void notify(const QString &taskId, DownloadStatus status, int progress);
    void openFromNotification(const QString &taskId);

    Options m_options;
    ProgressCallback m_callback;
    QHash<QString, std::shared_ptr<Task>> m_tasks;
    QHash<QString, QString> m_written; // finished file -> the URL it came from, this run
    std::shared_ptr<net::Network> m_network;
    QByteArray m_caPem; // the extra roots, as the layer takes them
};

} // namespace orvo
