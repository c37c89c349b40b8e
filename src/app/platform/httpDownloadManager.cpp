/*
 * Downloads files over HTTP as tasks kept by id, each driven by the signals of its current network
 * reply and by scheduler timers. Whichever signal comes first has accept() judge the status and
 * headers. The body then goes in chunks through a shared buffer to a temporary file, and the end
 * of the reply leads to complete() or fail(). Both set the ended flag, after which late signals
 * and timers do nothing. post() queues the reports, and the delivery of one running report is what
 * lets the next one go.
 */
#include "httpDownloadManager.h"

#include "core/console.h"

#include <QDir>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <limits>
#include <system_error>

namespace orvo {

namespace {
constexpr qint64 kSniffBytes = 64;
// Marks a task whose running report has not been delivered yet; zero would not do, since it could
// be a clock reading.
constexpr qint64 kNever = std::numeric_limits<qint64>::min();

// Task ids are unique within the run, whichever manager hands them out.
quint64 g_nextTaskId = 1;

// A URL without a host is refused just like one with another scheme.
bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The name is joined to the target directory, so a/b.apk or .. would lead elsewhere. Only the
// exact names . and .. are refused: ..a.apk passes. A null character would cut the name short in
// system calls.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

// Reasons go to one console line: outside text must not break it.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Encodes the name as QFile does, so that std::filesystem reaches the same file that Qt created.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}
} // namespace

// Tasks stay in m_tasks after they end, which keeps references to them valid and lets filePath()
// and open() answer later. Signals, timers and queued reports hold the id and look the task up
// again.
struct HttpDownloadManager::Task
{
    QString id;
    QUrl url; // the URL being fetched, after redirects
    QString dir;
    QString fileName;
    bool notify = false;
    bool openFromNotification = false;

    QPointer<QNetworkReply> reply;
    std::unique_ptr<QTemporaryFile> temp;
    bool decided = false;  // the response's status and headers have been judged
    bool accepted = false; // the body is being written
    bool ended = false;    // the final report has been posted
    DownloadStatus status = DownloadStatus::Enqueued;
    int redirects = 0;

    qint64 total = -1; // announced length, -1 when unknown
    qint64 received = 0;
    QByteArray head; // the first bytes, to tell an HTML page from a package
    // Starts at -1 so that 0 percent counts as a change and gets reported.
    int reportedPercent = -1;
    int lastProgress = 0;
    qint64 lastRunningAt = kNever; // when the last running report reached the callback
    bool runningInFlight = false;  // a running report is posted and not yet delivered
    qint64 lastActivity = 0;
    Scheduler::TimerId throttleTimer = 0;
    Scheduler::TimerId stallTimer = 0;
    QString path; // the finished file
};

HttpDownloadManager::HttpDownloadManager(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_chunk(256 * 1024, Qt::Uninitialized)
{
    if (m_options.notifier) {
        QPointer<HttpDownloadManager> self(this);
        m_options.notifier->setOpenHandler([self](const QString &taskId) {
            if (self)
                self->openFromNotification(taskId);
        });
    }
}

HttpDownloadManager::~HttpDownloadManager()
{
    // The notifier is shared and may live longer than this manager.
    if (m_options.notifier)
        m_options.notifier->setOpenHandler({});
    for (const auto &task : std::as_const(m_tasks)) {
        if (!task->ended)
            finishReply(*task); // the temporary file goes with the task
    }
}

bool HttpDownloadManager::redirectAllowed(const QUrl &from, const QUrl &to)
{
    if (!isHttp(to))
        return false;
    return !(from.scheme().toLower() == QLatin1String("https") &&
             to.scheme().toLower() == QLatin1String("http"));
}

bool HttpDownloadManager::looksLikeHtml(const QByteArray &head)
{
    // The byte order mark goes before the trimming, which would stop at it. Lower case then lets
    // an upper-case doctype match too.
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text = text.trimmed().left(kSniffBytes).toLower();
    return text.startsWith("<!doctype html") || text.startsWith("<html") ||
           text.startsWith("<head") || text.startsWith("<body");
}

void HttpDownloadManager::registerCallback(ProgressCallback callback)
{
    m_callback = std::move(callback);
}

void HttpDownloadManager::enqueue(const QString &url, const QString &savedDir,
                                  const QString &fileName, bool showNotification,
                                  bool openFileFromNotification,
                                  Callback<std::optional<QString>> done)
{
    auto task = std::make_shared<Task>();
    task->id = QStringLiteral("dl-%1").arg(g_nextTaskId++);
    // A malformed URL becomes an empty one here, which start() rejects: the caller still gets an
    // id, then a failed report.
    task->url = QUrl(url, QUrl::StrictMode);
    task->dir = savedDir;
    task->fileName = fileName;
    task->notify = showNotification;
    task->openFromNotification = openFileFromNotification;
    m_tasks.insert(task->id, task);

    // The caller holds the id before any report: reports are only ever posted.
    done(Result<std::optional<QString>>::success(task->id));
    post(*task, DownloadStatus::Enqueued, 0);
    start(task->id);
}

void HttpDownloadManager::start(const QString &taskId)
{
    Task &task = *m_tasks.value(taskId);
    if (!isHttp(task.url)) {
        fail(task, QStringLiteral("only http and https URLs are downloaded"));
        return;
    }
    if (!isPlainFileName(task.fileName)) {
        fail(task, QStringLiteral("the file name is not a plain name: ") + task.fileName);
        return;
    }
    if (task.dir.isEmpty() || !QDir().mkpath(task.dir)) {
        fail(task, QStringLiteral("cannot use the directory ") + task.dir);
        return;
    }
    // The idle time counts from here, so a connection that is slow to open falls under the stall
    // limit too.
    task.lastActivity = Services::scheduler().now();
    // With a timeout of 30000 ms the check runs every 7500 ms, so a silent task fails after 30000
    // to about 37500 ms. The lower bound keeps the period from becoming 0 for timeouts under 4 ms.
    const int period = std::max(1, m_options.stallTimeoutMs / 4);
    task.stallTimer = Services::scheduler().periodic(period, this, [this, taskId](qint64) {
        checkStall(taskId);
        // Looked up after the check, which may just have ended the task.
        auto task = m_tasks.value(taskId);
        return task && !task->ended;
    });
    request(task);
}

// Called once by start() and again for each redirect followed. Each call makes a new reply, while
// the stall timer and the redirect count carry on.
void HttpDownloadManager::request(Task &task)
{
    QNetworkRequest request(task.url);
    // Redirects are judged here, not followed blindly.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The body as sent, so that its length can be held against Content-Length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("OrvoStore/1.0"));
    if (!m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_options.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply *reply = m_network.get(request);
    // A full buffer slows the sender down instead of letting memory grow when the disk is slower
    // than the network.
    reply->setReadBufferSize(m_options.readBufferSize);
    task.reply = reply;
    const QString id = task.id;
    // The handlers know only the task's id, not which reply called. finishReply() therefore has to
    // disconnect an old reply, or its signals would be taken for those of its successor.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { onMetaData(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { onReadyRead(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
}

void HttpDownloadManager::onMetaData(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended || task->decided || !task->reply)
        return;
    task->lastActivity = Services::scheduler().now();
    accept(*task);
}

// Judges the response once per reply and returns true only when the body is to be written. After
// false the caller must stop at once: the task has either ended or moved on to a new reply.
bool HttpDownloadManager::accept(Task &task)
{
    task.decided = true;
    QNetworkReply *reply = task.reply;
    // Without any response, as when a connection is refused, the attribute is absent and toInt()
    // gives 0. The range check further down turns that into a failure with the reply's own error
    // text.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // A 3xx answer without a target, such as a plain 304, cannot be followed and ends the
        // task.
        if (location.isEmpty()) {
            fail(task, QStringLiteral("HTTP %1 without a Location").arg(status));
            return false;
        }
        // A relative Location such as /b.apk is completed with the scheme and host of the current
        // URL, so that the check sees a full one.
        const QUrl target = task.url.resolved(location);
        if (!redirectAllowed(task.url, target)) {
            fail(task, QStringLiteral("refused redirect from %1 to %2")
                           .arg(task.url.toDisplayString(), target.toDisplayString()));
            return false;
        }
        // Counts before comparing: with a limit of 10 the tenth redirect is followed and the
        // eleventh fails.
        if (++task.redirects > m_options.maxRedirects) {
            fail(task, QStringLiteral("more than %1 redirects").arg(m_options.maxRedirects));
            return false;
        }
        // The old reply must go before request() stores the new one. The task has not ended, so
        // its stall timer keeps running. decided has to be reset below, or the next response would
        // not be judged.
        finishReply(task);
        task.url = target;
        task.decided = false;
        request(task);
        return false;
    }
    if (status < 200 || status >= 300) {
        // Qt hands over an error page's body like any other: not a byte of it is written.
        fail(task, status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        return false;
    }
    // Parameters are dropped: "text/html; charset=utf-8" is compared as "text/html".
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader)
                             .toString()
                             .section(QLatin1Char(';'), 0, 0)
                             .trimmed()
                             .toLower();
    if (type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml")) {
        fail(task, QStringLiteral("the server sent an HTML page, not a package"));
        return false;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // An unknown length skips the space check here and the length check in onFinished().
    task.total = length.isValid() ? length.toLongLong() : -1;
    if (task.total >= 0) {
        const QStorageInfo storage(task.dir);
        // An unknown amount of free space does not stop the download; a full disk then shows as a
        // write error.
        const qint64 free = storage.isValid() ? storage.bytesAvailable() : -1;
        if (free >= 0 && task.total > free) {
            fail(task, QStringLiteral("not enough free space: %1 bytes announced, %2 free in %3")
                           .arg(task.total)
                           .arg(free)
                           .arg(task.dir));
            return false;
        }
    }
    // For app.apk the name is .app.apk. followed by six generated characters and .part. Lying in
    // the target directory, the file shares the target's file system, so complete() can rename it
    // instead of copying.
    task.temp = std::make_unique<QTemporaryFile>(
        QDir(task.dir).filePath(QLatin1Char('.') + task.fileName + QStringLiteral(".XXXXXX.part")));
    if (!task.temp->open()) {
        fail(task, QStringLiteral("cannot create a file in %1: %2")
                       .arg(task.dir, task.temp->errorString()));
        return false;
    }
    task.accepted = true;
    task.status = DownloadStatus::Running;
    // Nothing has been reported as running yet, so this posts the first running report at once,
    // with 0 percent.
    progressChanged(task);
    return true;
}

void HttpDownloadManager::onReadyRead(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended || !task->reply)
        return;
    task->lastActivity = Services::scheduler().now();
    // Covers data that shows up before onMetaData() has judged the response.
    if (!task->decided && !accept(*task))
        return;
    if (!task->accepted)
        return;
    if (writeAvailable(*task))
        progressChanged(*task);
}

// Drains the reply into the temporary file; false means the task has failed. One buffer can serve
// all tasks because each read is written out before control returns to the event loop.
bool HttpDownloadManager::writeAvailable(Task &task)
{
    for (;;) {
        const qint64 n = task.reply->read(m_chunk.data(), m_chunk.size());
        // Zero means no more data for now, a negative value the end or an error; onFinished()
        // finds out which.
        if (n <= 0)
            break;
        // Gathers up to 64 bytes across reads: after a first read of 40 bytes the next adds at
        // most 24. The early check waits for all 64, and a shorter body is checked in
        // onFinished().
        if (task.head.size() < kSniffBytes) {
            task.head.append(m_chunk.constData(), std::min(n, kSniffBytes - task.head.size()));
            if (task.head.size() >= kSniffBytes && looksLikeHtml(task.head)) {
                fail(task, QStringLiteral("the server sent an HTML page, not a package"));
                return false;
            }
        }
        if (task.temp->write(m_chunk.constData(), n) != n) {
            fail(task, QStringLiteral("cannot write %1: %2")
                           .arg(task.temp->fileName(), task.temp->errorString()));
            return false;
        }
        task.received += n;
    }
    return true;
}

void HttpDownloadManager::onFinished(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended || !task->reply)
        return;
    // When a request fails before any headers arrive, this is where it is first judged.
    if (!task->decided && !accept(*task))
        return;
    // Takes what is still buffered before anything is concluded, so the byte counts below are
    // final.
    if (!task->accepted || !writeAvailable(*task))
        return;
    const QNetworkReply::NetworkError error = task->reply->error();
    if (error != QNetworkReply::NoError) {
        fail(*task, QStringLiteral("%1 after %2 bytes")
                        .arg(task->reply->errorString())
                        .arg(task->received));
        return;
    }
    // A body cut short can end without an error: its length tells.
    if (task->total >= 0 && task->received != task->total) {
        fail(*task, QStringLiteral("the body ended after %1 of %2 bytes")
                        .arg(task->received)
                        .arg(task->total));
        return;
    }
    if (looksLikeHtml(task->head)) {
        fail(*task, QStringLiteral("the server sent an HTML page, not a package"));
        return;
    }
    complete(*task);
}

// Rounds down and stops at 99, leaving 100 to complete(): 500 of 1000 bytes give 50, 1000 of 1000
// give 99. An unknown or zero length gives 0, which also avoids a division by zero.
int HttpDownloadManager::currentPercent(const Task &task)
{
    return task.total > 0 ? int(std::min<qint64>(99, task.received * 100 / task.total)) : 0;
}

// Sends a running report now, later or not at all. Returning early while one is in flight or a
// timer is set loses nothing: the delivery calls this again, and the timer reads the percent only
// when it fires.
void HttpDownloadManager::progressChanged(Task &task)
{
    if (task.ended || currentPercent(task) == task.reportedPercent || task.throttleTimer ||
        task.runningInFlight)
        return;
    // The interval is kept between deliveries, which is what the callback sees.
    Scheduler &clock = Services::scheduler();
    // With the last delivery at 1000, an interval of 100 and the clock at 1030, the wait is 70 ms.
    // The kNever value is kept out of the sum, where it could overflow.
    const qint64 wait = task.lastRunningAt == kNever
                            ? 0
                            : task.lastRunningAt + m_options.reportIntervalMs - clock.now();
    if (wait <= 0) {
        reportRunning(task.id);
        return;
    }
    const QString id = task.id;
    task.throttleTimer = clock.singleShot(int(wait), this, [this, id] {
        // A timer id left set would make progressChanged() hold back all further reports.
        if (auto task = m_tasks.value(id))
            task->throttleTimer = 0;
        reportRunning(id);
    });
}

void HttpDownloadManager::reportRunning(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended)
        return;
    const int percent = currentPercent(*task);
    if (percent == task->reportedPercent)
        return;
    // Both are set at posting, not at delivery, so data arriving in between does not queue a
    // second report.
    task->reportedPercent = percent;
    task->runningInFlight = true;
    post(*task, DownloadStatus::Running, percent);
}

void HttpDownloadManager::checkStall(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended)
        return;
    const qint64 idle = Services::scheduler().now() - task->lastActivity;
    if (idle >= m_options.stallTimeoutMs)
        fail(*task, QStringLiteral("no data for %1 ms").arg(idle));
}

// ended stays false until the rename has worked, so that each error can still go through fail(),
// which returns at once for an ended task.
void HttpDownloadManager::complete(Task &task)
{
    QTemporaryFile &temp = *task.temp;
    const QString target = QDir(task.dir).filePath(task.fileName);
    // Flushing before the close brings a late write error to light while the task can still fail.
    if (!temp.flush()) {
        fail(task, QStringLiteral("cannot write %1: %2").arg(temp.fileName(), temp.errorString()));
        return;
    }
    temp.close();
    // A temporary file is private to its owner; the finished file is an ordinary one.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    std::error_code ec;
    // On POSIX systems this replaces an earlier file of that name in one step; QFile::rename()
    // would refuse an existing target.
    std::filesystem::rename(fsPath(temp.fileName()), fsPath(target), ec);
    if (ec) {
        fail(task, QStringLiteral("cannot put %1 in place: %2")
                       .arg(target, QString::fromStdString(ec.message())));
        return;
    }
    temp.setAutoRemove(false); // its name is free again and may belong to another task
    task.temp.reset();
    task.path = target;
    // Must be set before finishReply(), which cancels the timers only for an ended task.
    task.ended = true;
    task.status = DownloadStatus::Complete;
    finishReply(task);
    post(task, DownloadStatus::Complete, 100);
}

// Errors, stalls and cancellation all end here, and the ended check keeps the final report single.
// The report repeats the last progress: a task that fails after 37 percent was reported ends with
// 37. A cancellation is not logged.
void HttpDownloadManager::fail(Task &task, const QString &reason, DownloadStatus status)
{
    if (task.ended)
        return;
    task.ended = true;
    task.status = status;
    finishReply(task);
    task.temp.reset(); // removes the temporary file
    post(task, status, task.lastProgress);
    if (status == DownloadStatus::Failed)
        console::error(QStringLiteral("Download %1 failed: %2").arg(task.id, oneLine(reason)));
}

void HttpDownloadManager::finishReply(Task &task)
{
    Scheduler &clock = Services::scheduler();
    if (task.ended) {
        if (task.throttleTimer)
            clock.cancel(task.throttleTimer);
        if (task.stallTimer)
            clock.cancel(task.stallTimer);
        task.throttleTimer = task.stallTimer = 0;
    }
    if (QNetworkReply *reply = task.reply) {
        task.reply = nullptr;
        reply->disconnect(this);
        // Deleting a running reply ends its request; abort() from inside the reply's own
        // signals would report a second error.
        reply->deleteLater();
    }
}

// Shows the notification at once but queues the callback in order of posting, so a final report
// follows any running one. The values are captured now, while m_callback is read at delivery: a
// callback registered shortly after enqueue() can still get the first report.
void HttpDownloadManager::post(Task &task, DownloadStatus status, int progress)
{
    task.lastProgress = progress;
    if (task.notify && m_options.notifier) {
        m_options.notifier->show({task.id, task.fileName, int(status), progress,
                                  status == DownloadStatus::Complete && task.openFromNotification});
    }
    const QString id = task.id;
    QMetaObject::invokeMethod(
        this,
        [this, id, status, progress] {
            // The callback may delete this manager, so members are touched afterwards only if the
            // guard still holds.
            QPointer<HttpDownloadManager> self(this);
            if (m_callback)
                m_callback(id, int(status), progress);
            if (!self || status != DownloadStatus::Running)
                return;
            auto task = m_tasks.value(id);
            if (!task)
                return;
            task->runningInFlight = false;
            task->lastRunningAt = Services::scheduler().now();
            progressChanged(*task); // what arrived meanwhile
        },
        Qt::QueuedConnection);
}

bool HttpDownloadManager::cancel(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended)
        return false;
    fail(*task, QStringLiteral("canceled"), DownloadStatus::Canceled);
    return true;
}

QString HttpDownloadManager::filePath(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task ? task->path : QString();
}

void HttpDownloadManager::open(const QString &taskId, Callback<bool> done)
{
    auto task = m_tasks.value(taskId);
    // Answers on a later turn of the event loop, so that done does not run inside the call to
    // open().
    const auto failLater = [this, done](const QString &message) {
        QMetaObject::invokeMethod(
            this, [done, message] { done(Result<bool>::failure(message)); }, Qt::QueuedConnection);
    };
    if (!task) {
        failLater(QStringLiteral("no download task ") + taskId);
        return;
    }
    if (task->status != DownloadStatus::Complete) {
        failLater(QStringLiteral("download %1 has not completed").arg(taskId));
        return;
    }
    if (!QFileInfo::exists(task->path)) {
        failLater(QStringLiteral("the file of download %1 is gone: %2").arg(taskId, task->path));
        return;
    }
    if (!m_options.opener) {
        failLater(QStringLiteral("no opener for downloaded files"));
        return;
    }
    const QString path = task->path;
    // Goes by the file name's extension alone and does not read the content.
    const QString mime =
        QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    QPointer<HttpDownloadManager> self(this);
    auto opener = m_options.opener;
    opener->hasHandler(mime, [self, opener, path, done](const Result<bool> &handler) {
        // With the manager gone, done is not called at all.
        if (!self)
            return;
        // An opener that starts reports success even when it then fails, so the file is
        // handed over only when the desktop knows its type; else its folder is shown.
        const bool known = handler.ok() && handler.value();
        const QUrl url = QUrl::fromLocalFile(known ? path : QFileInfo(path).absolutePath());
        // Success means the request was made; its value is what the opener returned.
        done(Result<bool>::success(opener->open(url)));
    });
}

// Reached through the notifier's open handler. No caller waits for the answer, so a failure goes
// to the console.
void HttpDownloadManager::openFromNotification(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || !task->openFromNotification)
        return;
    open(taskId, [taskId](const Result<bool> &r) {
        if (!r.ok())
            console::error(
                QStringLiteral("Download %1 cannot be opened: %2").arg(taskId, oneLine(r.error())));
    });
}

} // namespace orvo
