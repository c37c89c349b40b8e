#include "downloads/httpDownloadManager.h"

#include "core/console.h"
#include "features/packageCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QMimeDatabase>
#include <QPointer>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace orvo {

namespace {
constexpr qint64 kSniffBytes = 64;
constexpr qint64 kNever = std::numeric_limits<qint64>::min();
constexpr qsizetype kMaxHead = 64 * 1024;     // status line and headers, and again trailers
constexpr qint64 kMaxInterim = 64 * 1024;     // of all interim (1xx) answers together
constexpr qsizetype kMaxChunkLine = 1024;     // a chunk size with its extensions
constexpr int kMaxNameBytes = 255;            // NAME_MAX of the usual file systems
constexpr int kTempStemBytes = 100;           // of the target name, in the temporary name
constexpr qsizetype kMaxReasonChars = 300;    // of a failure reason
constexpr ssize_t kMaxOriginBytes = 8 * 1024; // of a file's recorded origin URL
// Where a finished file records the URL it came from (the attribute browsers and wget set).
constexpr char kOriginAttribute[] = "user.xdg.origin.url";

// Task ids are unique within the run, whichever manager hands them out.
quint64 g_nextTaskId = 1;

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

// Reasons go to one console line and a notification: outside text must not break them.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.left(kMaxReasonChars);
}

// Bytes from the wire, quoted in a reason: printable ASCII only, bounded.
QString quoted(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes.left(40))
        out += (c >= 0x20 && c < 0x7f) ? QLatin1Char(c) : QLatin1Char('?');
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// At most maxBytes of the file system's encoding, cut between characters.
QString truncatedTo(QString text, int maxBytes)
{
    while (QFile::encodeName(text).size() > maxBytes)
        text.chop(text.size() > 1 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}

QString cleanPath(const QString &dir, const QString &name)
{
    return QDir::cleanPath(QDir(dir).absoluteFilePath(name));
}

// The URL a file is recorded to come from, without credentials.
QString originOf(const QString &url)
{
    return QUrl(url).adjusted(QUrl::RemoveUserInfo).toString();
}

QString recordedOrigin(const QString &path)
{
#ifdef Q_OS_LINUX
    QByteArray value(kMaxOriginBytes, Qt::Uninitialized);
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), kOriginAttribute,
                                 value.data(), size_t(value.size()));
    if (n > 0)
        return QString::fromUtf8(value.constData(), n);
#else
    Q_UNUSED(path);
#endif
    return {};
}

void recordOrigin(int fd, const QString &origin)
{
#ifdef Q_OS_LINUX
    // Best effort: a file system without user attributes just does not remember.
    const QByteArray value = origin.toUtf8().left(kMaxOriginBytes);
    (void)::fsetxattr(fd, kOriginAttribute, value.constData(), size_t(value.size()), 0);
#else
    Q_UNUSED(fd);
    Q_UNUSED(origin);
#endif
}

// Writes all of data; 0, or the errno that stopped it (ENOSPC for a write that wrote nothing).
int writeFully(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

QString writeError(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("no space left on device");
    if (error == EDQUOT)
        return QStringLiteral("disk quota exceeded");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Moves a finished file to its name. An absent name is taken only while it stays absent, so a
// file that appears meanwhile is never overwritten; 0 or the errno (EEXIST: it appeared).
int moveInto(const QString &from, const QString &to, bool replace)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (!replace) {
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system that cannot refuse: the plain rename below.
    }
#else
    Q_UNUSED(replace);
#endif
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

QString kibPerSecond(qint64 bytesPerSecond)
{
    return bytesPerSecond % 1024 == 0 ? QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024)
                                      : QStringLiteral("%1 B/s").arg(bytesPerSecond);
}
} // namespace

// One request on the network layer, and where the judging of its answer stands.
struct HttpDownloadManager::Wire
{
    enum class Stage
    {
        Head,
        Body,
        Done,
    };
    enum class Framing
    {
        Length,  // Content-Length
        Chunked, // Transfer-Encoding: chunked
        Close,   // until the server closes the connection
    };
    enum class Chunk
    {
        Size,
        Data,
        DataEnd,
        Trailer,
    };

    std::unique_ptr<net::Transfer> transfer;
    Stage stage = Stage::Head;
    QByteArray head;    // the lines of the head so far
    qint64 interim = 0; // bytes of interim (1xx) answers so far
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // lower-case names
    Framing framing = Framing::Close;
    qint64 remaining = 0; // of the body (Length) or of the current chunk (Chunked)
    Chunk chunk = Chunk::Size;
    QByteArray line;       // a chunk size or trailer line being read
    qsizetype trailer = 0; // bytes of trailers so far

    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> out;
        for (const auto &[key, value] : headers) {
            if (key == name)
                out << value;
        }
        return out;
    }
};

struct HttpDownloadManager::Task
{
    QString id;
    QString source; // the URL as enqueued
    QUrl url;       // the URL being fetched, after redirects
    QString dir;
    QString fileName; // the name this task writes (numbered when another task held it)
    QString target;   // dir + fileName
    QString build;
    bool notify = false;
    bool openFromNotification = false;

    std::unique_ptr<Wire> wire;
    std::unique_ptr<QTemporaryFile> temp;
    bool accepted = false; // the body is being written
    bool ended = false;    // the final report has been posted
    DownloadStatus status = DownloadStatus::Enqueued;
    QString reason;
    Cause cause = Cause::None;
    int httpStatus = 0; // of the final answer
    QString contentType;
    int redirects = 0;

    qint64 total = -1; // announced length, -1 when unknown
    qint64 received = 0;
    qint64 wireBytes = 0; // of final heads and bodies as they came, interim answers left out
    QByteArray head;      // the first bytes, to tell an HTML page from a package
    int reportedPercent = -1;
    int lastProgress = 0;
    qint64 lastRunningAt = kNever; // when the last running report reached the callback
    bool runningInFlight = false;  // a running report is posted and not yet delivered
    bool paused = false;           // the body waits for that report (see request())
    qint64 lastActivity = 0;
    qint64 rateSince = 0; // start of the window the transfer rate is measured over
    qint64 rateBytes = 0; // wireBytes at that start
    Scheduler::TimerId throttleTimer = 0;
    Scheduler::TimerId paceTimer = 0;
    QString path; // the finished file
    // The catalogue's SHA-256 of the package, and the hash of the body so far.
    QByteArray expectedSha256;
    std::unique_ptr<QCryptographicHash> hash;
};

HttpDownloadManager::HttpDownloadManager(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_network(m_options.network ? m_options.network : net::makeNetwork())
{
    if (!m_options.scheduler)
        m_options.scheduler = std::make_shared<QtScheduler>();
    for (const QSslCertificate &certificate : std::as_const(m_options.extraCaCertificates))
        m_caPem += certificate.toPem();
    if (m_options.notifier) {
        QPointer<HttpDownloadManager> self(this);
        m_options.notifier->setOpenHandler([self](const QString &taskId) {
            if (self)
                self->openFromNotification(taskId);
        });
        m_options.notifier->setShowHandler([self](const QString &taskId) {
            if (self)
                self->showInFolder(taskId);
        });
        m_options.notifier->setCancelHandler([self](const QString &taskId) {
            if (self)
                self->cancel(taskId);
        });
    }
}

HttpDownloadManager::~HttpDownloadManager()
{
    if (m_options.notifier) {
        m_options.notifier->setOpenHandler({});
        m_options.notifier->setShowHandler({});
        m_options.notifier->setCancelHandler({});
    }
    for (const auto &task : std::as_const(m_tasks)) {
        if (!task->ended)
            dropWire(*task); // the temporary file goes with the task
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
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text = text.trimmed().left(kSniffBytes).toLower();
    return text.startsWith("<!doctype html") || text.startsWith("<html") ||
           text.startsWith("<head") || text.startsWith("<body");
}

QString HttpDownloadManager::writeAll(int fd, const char *data, qint64 size)
{
    const int error = writeFully(fd, data, size);
    return error == 0 ? QString() : writeError(error);
}

QString HttpDownloadManager::shortText(Cause cause, int status)
{
    switch (cause) {
    case Cause::None:
        return {};
    case Cause::NotAPackage:
        return QCoreApplication::translate("httpDownloadManager", "服务器返回的不是安装包");
    case Cause::Cut:
        return QCoreApplication::translate("httpDownloadManager", "下载不完整：连接中断");
    case Cause::Timeout:
        return QCoreApplication::translate("httpDownloadManager", "下载超时：服务器没有响应");
    case Cause::HttpStatus:
        return QCoreApplication::translate("httpDownloadManager", "服务器返回错误（HTTP %1）")
            .arg(status);
    case Cause::Connect:
        return QCoreApplication::translate("httpDownloadManager", "无法连接服务器");
    case Cause::DiskFull:
        return QCoreApplication::translate("httpDownloadManager", "磁盘空间不足");
    case Cause::CannotWrite:
        return QCoreApplication::translate("httpDownloadManager", "无法写入下载文件夹");
    case Cause::Encoding:
        return QCoreApplication::translate("httpDownloadManager", "服务器返回了不支持的编码");
    case Cause::Redirect:
        return QCoreApplication::translate("httpDownloadManager", "重定向被拒绝");
    case Cause::Checksum:
        return QCoreApplication::translate("httpDownloadManager", "校验失败");
    case Cause::Other:
        break;
    }
    return QCoreApplication::translate("httpDownloadManager", "下载失败");
}

QString HttpDownloadManager::numberedName(const QString &name, int n)
{
    // The number goes before the extension, so that the type stays what it was.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
}

void HttpDownloadManager::registerCallback(ProgressCallback callback)
{
    m_callback = std::move(callback);
}

bool HttpDownloadManager::mustKeep(const QString &path, const QString &origin) const
{
    const QFileInfo info(path);
    // A link is never one of ours; a folder is refused by start().
    if (info.isSymLink())
        return true;
    if (!info.isFile())
        return false;
    // Only a file this program wrote from the same URL is replaced: what the user, a browser
    // or another build put there is kept (a file system without user attributes records
    // nothing, so its files from an earlier run are kept too).
    const auto written = m_written.constFind(path);
    if (written != m_written.cend())
        return *written != origin;
    return recordedOrigin(path) != origin;
}

QString HttpDownloadManager::chooseName(const QString &dir, const QString &name, const QString &url,
                                        const Task *self) const
{
    const QString origin = originOf(url);
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? name : numberedName(name, n);
        const QString path = cleanPath(dir, candidate);
        // Never two unfinished tasks on one file.
        const bool held = std::any_of(m_tasks.cbegin(), m_tasks.cend(), [&](const auto &task) {
            return task.get() != self && !task->ended && task->target == path;
        });
        if (!held && !mustKeep(path, origin))
            return candidate;
    }
    return name; // start() refuses it when it is in use
}

void HttpDownloadManager::enqueue(const QString &url, const QString &savedDir,
                                  const QString &fileName, bool showNotification,
                                  bool openFileFromNotification,
                                  Callback<std::optional<QString>> done)
{
    auto task = std::make_shared<Task>();
    task->id = QStringLiteral("dl-%1").arg(g_nextTaskId++);
    task->source = url;
    task->url = QUrl(url, QUrl::StrictMode);
    task->dir = savedDir;
    task->fileName = isPlainFileName(fileName) && !savedDir.isEmpty()
                         ? chooseName(savedDir, fileName, url)
                         : fileName;
    if (!savedDir.isEmpty() && isPlainFileName(task->fileName))
        task->target = cleanPath(savedDir, task->fileName);
    task->notify = showNotification;
    task->openFromNotification = openFileFromNotification;
    m_tasks.insert(task->id, task);

    // The caller holds the id before any report: reports are only ever posted.
    done(Result<std::optional<QString>>::success(task->id));
    post(*task, DownloadStatus::Enqueued, 0);
    start(task->id);
}

void HttpDownloadManager::describe(const QString &taskId, const QString &build)
{
    if (auto task = m_tasks.value(taskId))
        task->build = oneLine(build).left(200);
}

void HttpDownloadManager::expectSha256(const QString &taskId, const QString &sha256)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended || task->received > 0 || sha256.isEmpty())
        return;
    task->expectedSha256 = sha256.toLower().toLatin1();
    task->hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
}

bool HttpDownloadManager::lengthUnknown(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task && !task->ended && task->accepted && task->total < 0;
}

bool HttpDownloadManager::opensWhenComplete(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task && task->openFromNotification;
}

void HttpDownloadManager::start(const QString &taskId)
{
    Task &task = *m_tasks.value(taskId);
    // Everything that can be judged without the server is judged before any traffic.
    if (!isHttp(task.url)) {
        fail(task, Cause::Other, QStringLiteral("only http and https URLs are downloaded"));
        return;
    }
    if (!isPlainFileName(task.fileName)) {
        fail(task, Cause::Other,
             QStringLiteral("the file name is not a plain name: ") + task.fileName);
        return;
    }
    const qsizetype nameBytes = QFile::encodeName(task.fileName).size();
    if (nameBytes > kMaxNameBytes) {
        fail(task, Cause::Other,
             QStringLiteral("the file name is too long: %1 bytes, at most %2")
                 .arg(nameBytes)
                 .arg(kMaxNameBytes));
        return;
    }
    if (task.dir.isEmpty() || !QDir().mkpath(task.dir)) {
        fail(task, Cause::CannotWrite, QStringLiteral("cannot use the directory ") + task.dir);
        return;
    }
    const QFileInfo existing(task.target);
    if (existing.exists() && !existing.isFile()) {
        fail(task, Cause::CannotWrite,
             QStringLiteral("%1 exists and is not a file").arg(task.target));
        return;
    }
    for (const auto &other : std::as_const(m_tasks)) {
        if (other.get() != &task && !other->ended && other->target == task.target) {
            fail(task, Cause::Other, QStringLiteral("another download is writing ") + task.target);
            return;
        }
    }
    // The temporary name stays short whatever the target's length.
    task.temp = std::make_unique<QTemporaryFile>(
        QDir(task.dir).filePath(QLatin1Char('.') + truncatedTo(task.fileName, kTempStemBytes) +
                                QStringLiteral(".XXXXXX.part")));
    if (!task.temp->open()) {
        fail(task, Cause::CannotWrite,
             QStringLiteral("cannot create a file in %1: %2")
                 .arg(task.dir, task.temp->errorString()));
        return;
    }
    Scheduler &timers = clock();
    task.lastActivity = task.rateSince = timers.now();
    int window = m_options.stallTimeoutMs;
    if (m_options.minBytesPerSecond > 0)
        window = std::min(window, m_options.minRateWindowMs);
    // Checked ten times per limit: a stall is found within a tenth of its limit.
    task.paceTimer = timers.periodic(std::max(1, window / 10), this, [this, taskId](qint64) {
        checkPace(taskId);
        auto task = m_tasks.value(taskId);
        return task && !task->ended;
    });
    request(task);
}

void HttpDownloadManager::request(Task &task)
{
    net::Request request;
    // A link's user:password is not sent: over http it would go in the clear.
    request.url = task.url.adjusted(QUrl::RemoveUserInfo);
    // Identity was asked for: a coded body is no package (judged in accept()).
    request.headers = {{"Accept", "*/*"}, {"Accept-Encoding", "identity"}};
    request.extraCaPem = m_caPem;
    request.bufferBytes = m_options.readBufferSize;
    // The chunk framing is judged here, byte for byte (feedBody).
    request.rawChunks = true;
    task.wire = std::make_unique<Wire>();
    Wire *wire = task.wire.get();
    const QString id = task.id;
    net::Handler handler;
    handler.header = [this, id, wire](QByteArrayView line) {
        auto task = m_tasks.value(id);
        if (!task || task->ended || task->wire.get() != wire)
            return false;
        return onHeaderLine(*task, line);
    };
    handler.body = [this, id, wire](const char *data, qsizetype size) {
        auto task = m_tasks.value(id);
        if (!task || task->ended || task->wire.get() != wire || wire->stage != Wire::Stage::Body)
            return net::Handler::Take::Stop;
        const qint64 before = task->received;
        noteProgress(*task, size);
        if (!feedBody(*task, data, size))
            return net::Handler::Take::Stop; // ended, or done and let go
        if (task->received != before)
            progressChanged(*task);
        // While a running report is on its way the body waits: the layer reads no further,
        // so that one fast server never holds the event loop (and the window) through a
        // whole package, and nothing piles up meanwhile. The piece itself is taken first, so
        // that every byte that came is judged here before the layer's own chunk reading.
        if (task->runningInFlight && !task->paused) {
            task->paused = true;
            wire->transfer->pause();
        }
        return net::Handler::Take::Continue;
    };
    handler.done = [this, id, wire](const net::Outcome &outcome) {
        auto task = m_tasks.value(id);
        if (!task || task->ended || task->wire.get() != wire)
            return;
        onDone(*task, outcome);
    };
    wire->transfer = m_network->start(request, std::move(handler));
}

bool HttpDownloadManager::onHeaderLine(Task &task, QByteArrayView line)
{
    Wire &wire = *task.wire;
    if (wire.stage != Wire::Stage::Head)
        return true; // trailers: read in the raw body
    // Every line of the head ends in CRLF; a bare LF is found at once, not after 64 KiB.
    if (!line.endsWith("\r\n")) {
        if (wire.head.isEmpty() && !line.startsWith("HTTP/"))
            fail(task, Cause::Other,
                 QStringLiteral("not an HTTP answer: ") + quoted(line.toByteArray()));
        else
            fail(task, Cause::Other,
                 QStringLiteral("the answer's head ends its lines with a bare LF, not CRLF"));
        return false;
    }
    wire.head.append(line.data(), line.size());
    if (wire.head.size() > kMaxHead + 4) {
        fail(task, Cause::Other,
             QStringLiteral("the answer's headers are larger than %1 KiB").arg(kMaxHead / 1024));
        return false;
    }
    if (line != QByteArrayView("\r\n"))
        return true;
    // A head is complete.
    const qsizetype headBytes = wire.head.size();
    wire.head.chop(4); // its blank line and the line end before it
    if (!parseHead(task))
        return false;
    if (wire.status >= 100 && wire.status < 200 && wire.status != 101) {
        // An interim answer: the real one follows. Its bytes are no progress, so that the
        // stall and rate rules still see a silent server.
        wire.interim += headBytes;
        if (wire.interim > kMaxInterim) {
            fail(task, Cause::Other,
                 QStringLiteral("more than %1 KiB of interim (1xx) answers")
                     .arg(kMaxInterim / 1024));
            return false;
        }
        wire.headers.clear();
        return true;
    }
    noteProgress(task, headBytes);
    if (!accept(task))
        return false;
    wire.stage = Wire::Stage::Body;
    return true;
}

void HttpDownloadManager::onDone(Task &task, const net::Outcome &outcome)
{
    Wire &wire = *task.wire;
    using Kind = net::Outcome::Kind;
    if (wire.stage == Wire::Stage::Head) {
        switch (outcome.kind) {
        case Kind::Connect:
        case Kind::Timeout:
            fail(task, Cause::Connect, outcome.message);
            return;
        case Kind::NotHttp:
            fail(task, Cause::Other, QStringLiteral("not an HTTP answer: ") + outcome.message);
            return;
        default:
            fail(task, Cause::Cut,
                 QStringLiteral("the connection closed before a complete answer") +
                     (outcome.message.isEmpty() ? QString()
                                                : QStringLiteral(" (%1)").arg(outcome.message)));
            return;
        }
    }
    if (outcome.kind != Kind::Done && wire.framing == Wire::Framing::Close) {
        fail(task, Cause::Cut,
             QStringLiteral("%1 after %2 bytes").arg(outcome.message).arg(task.received));
        return;
    }
    switch (wire.framing) {
    case Wire::Framing::Close:
        bodyDone(task);
        return;
    case Wire::Framing::Length:
        fail(task, Cause::Cut,
             QStringLiteral("the body ended after %1 of %2 bytes")
                 .arg(task.received)
                 .arg(task.total));
        return;
    case Wire::Framing::Chunked:
        fail(task, Cause::Cut,
             QStringLiteral("the connection closed inside the chunked body after %1 bytes")
                 .arg(task.received));
        return;
    }
}

void HttpDownloadManager::noteProgress(Task &task, qint64 bytes)
{
    if (bytes <= 0)
        return;
    task.lastActivity = clock().now();
    task.wireBytes += bytes;
}

bool HttpDownloadManager::parseHead(Task &task)
{
    Wire &wire = *task.wire;
    const QList<QByteArray> lines = wire.head.split('\n');
    wire.head.clear();
    const QByteArray statusLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    wire.status = parts.value(1).size() == 3 ? parts.value(1).toInt(&ok) : 0;
    const bool version = statusLine.startsWith("HTTP/1.") || statusLine.startsWith("HTTP/2") ||
                         statusLine.startsWith("HTTP/3");
    if (!version || !ok || wire.status < 100 || wire.status > 599) {
        fail(task, Cause::Other, QStringLiteral("not an HTTP answer: ") + quoted(statusLine));
        return false;
    }
    wire.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(std::max<qsizetype>(colon, 0));
        // Folded lines and names with blanks are how responses are smuggled: refused.
        if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
            fail(task, Cause::Other, QStringLiteral("a malformed header line: ") + quoted(line));
            return false;
        }
        wire.headers.append({name.toLower(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

bool HttpDownloadManager::accept(Task &task)
{
    Wire &wire = *task.wire;
    const int status = wire.status;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const QList<QByteArray> locations = wire.values("location");
        if (locations.size() != 1 || locations[0].isEmpty()) {
            fail(task, Cause::Redirect, QStringLiteral("HTTP %1 without one Location").arg(status));
            return false;
        }
        const QUrl target = task.url.resolved(QUrl::fromEncoded(locations[0]));
        if (!redirectAllowed(task.url, target)) {
            fail(task, Cause::Redirect,
                 QStringLiteral("refused redirect from %1 to %2")
                     .arg(task.url.toDisplayString(QUrl::RemoveUserInfo),
                          target.toDisplayString(QUrl::RemoveUserInfo)));
            return false;
        }
        if (++task.redirects > m_options.maxRedirects) {
            fail(task, Cause::Redirect,
                 QStringLiteral("more than %1 redirects").arg(m_options.maxRedirects));
            return false;
        }
        dropWire(task);
        task.url = target;
        request(task);
        return false;
    }
    task.httpStatus = status;
    if (status == 204) {
        fail(task, Cause::NotAPackage,
             QStringLiteral("HTTP 204 No Content: the server sent no package"));
        return false;
    }
    if (status == 206) {
        // Only part of a file, and nobody asked for a part.
        fail(task, Cause::Other,
             QStringLiteral("HTTP 206 Partial Content to a request for the whole file"));
        return false;
    }
    if (status != 200 && status != 203) {
        fail(task, Cause::HttpStatus, QStringLiteral("HTTP %1").arg(status));
        return false;
    }
    const QString type = QString::fromLatin1(wire.values("content-type").value(0))
                             .section(QLatin1Char(';'), 0, 0)
                             .trimmed()
                             .toLower();
    task.contentType = oneLine(type).left(100);
    if (type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml")) {
        fail(task, Cause::NotAPackage,
             QStringLiteral("the server sent an HTML page, not a package"));
        return false;
    }
    // Identity was asked for: compressed bytes saved under the package's name are no package.
    for (const QByteArray &value : wire.values("content-encoding")) {
        for (const QByteArray &item : value.split(',')) {
            const QByteArray coding = item.trimmed().toLower();
            if (!coding.isEmpty() && coding != "identity") {
                fail(task, Cause::Encoding,
                     QStringLiteral("an unsupported content coding: ") + quoted(value));
                return false;
            }
        }
    }

    const QList<QByteArray> codings = wire.values("transfer-encoding");
    QList<QByteArray> lengths;
    for (const QByteArray &value : wire.values("content-length")) {
        for (const QByteArray &item : value.split(','))
            lengths << item.trimmed();
    }
    if (!codings.isEmpty()) {
        // Chunked overrides any length; other codings are not asked for and not taken.
        if (codings.size() != 1 || codings[0].trimmed().toLower() != "chunked") {
            fail(task, Cause::Encoding,
                 QStringLiteral("an unsupported transfer coding: ") + quoted(codings.join(", ")));
            return false;
        }
        wire.framing = Wire::Framing::Chunked;
        wire.chunk = Wire::Chunk::Size;
        task.total = -1;
    } else if (!lengths.isEmpty()) {
        for (const QByteArray &length : std::as_const(lengths)) {
            bool digits =
                !length.isEmpty() && std::all_of(length.begin(), length.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
            if (digits)
                length.toLongLong(&digits); // and it fits
            if (!digits) {
                fail(task, Cause::Other,
                     QStringLiteral("a malformed Content-Length: ") + quoted(length));
                return false;
            }
            if (length.toLongLong() != lengths[0].toLongLong()) {
                fail(task, Cause::Other,
                     QStringLiteral("conflicting Content-Length headers: ") +
                         quoted(lengths.join(", ")));
                return false;
            }
        }
        task.total = lengths[0].toLongLong();
        if (task.total == 0) {
            fail(task, Cause::NotAPackage,
                 QStringLiteral("the server sent an empty body (Content-Length: 0)"));
            return false;
        }
        wire.framing = Wire::Framing::Length;
        wire.remaining = task.total;
    } else {
        wire.framing = Wire::Framing::Close;
        task.total = -1;
    }

    if (task.total >= 0) {
        const QStorageInfo storage(task.dir);
        const qint64 free = storage.isValid() ? storage.bytesAvailable() : -1;
        if (free >= 0 && task.total > free) {
            fail(task, Cause::DiskFull,
                 QStringLiteral("not enough free space: %1 bytes announced, %2 free in %3")
                     .arg(task.total)
                     .arg(free)
                     .arg(task.dir));
            return false;
        }
    }
    task.accepted = true;
    task.status = DownloadStatus::Running;
    progressChanged(task);
    return true;
}

bool HttpDownloadManager::feedBody(Task &task, const char *data, qint64 size)
{
    Wire &wire = *task.wire;
    while (size > 0) {
        switch (wire.framing) {
        case Wire::Framing::Close:
            return writeBody(task, data, size);
        case Wire::Framing::Length: {
            // Bytes past the announced length are not part of the body.
            const qint64 take = std::min(size, wire.remaining);
            if (!writeBody(task, data, take))
                return false;
            wire.remaining -= take;
            if (wire.remaining == 0) {
                bodyDone(task);
                return false;
            }
            return true;
        }
        case Wire::Framing::Chunked:
            break;
        }
        if (wire.chunk == Wire::Chunk::Data) {
            const qint64 take = std::min(size, wire.remaining);
            if (!writeBody(task, data, take))
                return false;
            data += take;
            size -= take;
            wire.remaining -= take;
            if (wire.remaining == 0)
                wire.chunk = Wire::Chunk::DataEnd;
            continue;
        }
        // The other states read lines: a size, the CRLF after the data, trailers.
        const char *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(size)));
        const qint64 take = newline ? newline - data + 1 : size;
        wire.line.append(data, take);
        data += take;
        size -= take;
        if (wire.chunk == Wire::Chunk::Trailer)
            wire.trailer += take;
        if (wire.line.size() > kMaxChunkLine || wire.trailer > kMaxHead) {
            fail(task, Cause::Other,
                 QStringLiteral("a chunk line longer than %1 bytes").arg(kMaxChunkLine));
            return false;
        }
        if (!newline)
            continue;
        QByteArray line = wire.line;
        wire.line.clear();
        if (!line.endsWith("\r\n")) {
            fail(task, Cause::Other, QStringLiteral("a chunk line without CRLF: ") + quoted(line));
            return false;
        }
        line.chop(2);
        switch (wire.chunk) {
        case Wire::Chunk::Size: {
            // chunk-size [ ";" extensions ]: hex digits, nothing else.
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            const bool hex = !digits.isEmpty() && digits.size() <= 15 &&
                             std::all_of(digits.begin(), digits.end(), [](char c) {
                                 return std::isxdigit(static_cast<unsigned char>(c));
                             });
            if (!hex) {
                fail(task, Cause::Other,
                     QStringLiteral("a malformed chunk size ") + quoted(line) +
                         QStringLiteral(" after %1 bytes").arg(task.received));
                return false;
            }
            wire.remaining = digits.toLongLong(nullptr, 16);
            wire.chunk = wire.remaining == 0 ? Wire::Chunk::Trailer : Wire::Chunk::Data;
            break;
        }
        case Wire::Chunk::DataEnd:
            if (!line.isEmpty()) {
                fail(task, Cause::Other,
                     QStringLiteral("a chunk longer than its size after %1 bytes")
                         .arg(task.received));
                return false;
            }
            wire.chunk = Wire::Chunk::Size;
            break;
        case Wire::Chunk::Trailer:
            if (line.isEmpty()) {
                bodyDone(task);
                return false;
            }
            break;
        case Wire::Chunk::Data:
            break;
        }
    }
    return true;
}

bool HttpDownloadManager::writeBody(Task &task, const char *data, qint64 size)
{
    if (task.head.size() < kSniffBytes) {
        task.head.append(data, std::min(size, kSniffBytes - task.head.size()));
        if (task.head.size() >= kSniffBytes && looksLikeHtml(task.head)) {
            fail(task, Cause::NotAPackage,
                 QStringLiteral("the server sent an HTML page, not a package"));
            return false;
        }
    }
    const int error = writeFully(task.temp->handle(), data, size);
    if (error != 0) {
        fail(task, error == ENOSPC || error == EDQUOT ? Cause::DiskFull : Cause::CannotWrite,
             QStringLiteral("cannot write %1: %2").arg(task.temp->fileName(), writeError(error)));
        return false;
    }
    if (task.hash)
        task.hash->addData(QByteArrayView(data, size));
    task.received += size;
    return true;
}

void HttpDownloadManager::bodyDone(Task &task)
{
    task.wire->stage = Wire::Stage::Done;
    dropWire(task);
    if (task.received == 0) {
        fail(task, Cause::NotAPackage, QStringLiteral("the server sent an empty body"));
        return;
    }
    if (looksLikeHtml(task.head)) {
        fail(task, Cause::NotAPackage,
             QStringLiteral("the server sent an HTML page, not a package"));
        return;
    }
    if (task.hash && task.hash->result().toHex() != task.expectedSha256) {
        fail(task, Cause::Checksum,
             QStringLiteral("the body's SHA-256 %1 is not the catalogue's %2")
                 .arg(QString::fromLatin1(task.hash->result().toHex()),
                      QString::fromLatin1(task.expectedSha256)));
        return;
    }
    if (!checkPackage(task))
        return;
    complete(task);
}

bool HttpDownloadManager::checkPackage(Task &task)
{
    // The kind the file's name gives, else its URL's, as the phone install judges it.
    PackageKind kind = packageCheck::kindOfName(task.fileName);
    if (kind == PackageKind::Unknown)
        kind = packageCheck::kindOfName(QUrl(task.source).path());
    if (kind == PackageKind::Unknown)
        return true; // not a kind this program installs: any bytes will do
    if (!task.temp->flush()) {
        fail(task, Cause::CannotWrite,
             QStringLiteral("cannot write %1: %2")
                 .arg(task.temp->fileName(), task.temp->errorString()));
        return false;
    }
    if (packageCheck::check(task.temp->fileName(), kind).ok)
        return true;
    const QString what = kind == PackageKind::Apk
                             ? QStringLiteral("an .apk package (a ZIP archive with "
                                              "AndroidManifest.xml)")
                             : QStringLiteral("an .ipa package (a ZIP archive with Payload/)");
    // Without a length only the end of the archive tells a whole body from a cut one: a body
    // that starts as a ZIP archive and is not a whole one was cut.
    const bool zipStart = task.head.startsWith(QByteArray("PK\x03\x04", 4));
    if (task.total < 0 && zipStart) {
        fail(task, Cause::Cut,
             QStringLiteral("the body ended after %1 bytes without a length and is not %2: the "
                            "connection was probably cut")
                 .arg(task.received)
                 .arg(what));
        return false;
    }
    const QString type =
        task.contentType.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(task.contentType);
    fail(task, Cause::NotAPackage,
         QStringLiteral("the body%1 of %2 bytes is not %3").arg(type).arg(task.received).arg(what));
    return false;
}

int HttpDownloadManager::currentPercent(const Task &task)
{
    return task.total > 0 ? int(std::min<qint64>(99, task.received * 100 / task.total)) : 0;
}

void HttpDownloadManager::progressChanged(Task &task)
{
    if (task.ended || currentPercent(task) == task.reportedPercent || task.throttleTimer ||
        task.runningInFlight)
        return;
    // The interval is kept between deliveries, which is what the callback sees.
    Scheduler &timers = clock();
    const qint64 wait = task.lastRunningAt == kNever
                            ? 0
                            : task.lastRunningAt + m_options.reportIntervalMs - timers.now();
    if (wait <= 0) {
        reportRunning(task.id);
        return;
    }
    const QString id = task.id;
    task.throttleTimer = timers.singleShot(int(wait), this, [this, id] {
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
    task->reportedPercent = percent;
    task->runningInFlight = true;
    post(*task, DownloadStatus::Running, percent);
}

void HttpDownloadManager::checkPace(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended)
        return;
    const qint64 now = clock().now();
    const qint64 idle = now - task->lastActivity;
    if (idle >= m_options.stallTimeoutMs) {
        fail(*task, Cause::Timeout, QStringLiteral("no data for %1 ms").arg(idle));
        return;
    }
    const qint64 limit = m_options.minBytesPerSecond;
    if (limit <= 0)
        return;
    const qint64 elapsed = now - task->rateSince;
    const qint64 bytes = task->wireBytes - task->rateBytes;
    if (bytes * 1000 >= limit * elapsed) {
        task->rateSince = now; // fast enough: measure afresh
        task->rateBytes = task->wireBytes;
    } else if (elapsed >= m_options.minRateWindowMs) {
        fail(*task, Cause::Timeout,
             QStringLiteral("slower than %1 for %2 s: %3 bytes in %4 ms")
                 .arg(kibPerSecond(limit))
                 .arg(m_options.minRateWindowMs / 1000.0)
                 .arg(bytes)
                 .arg(elapsed));
    }
}

void HttpDownloadManager::complete(Task &task)
{
    QTemporaryFile &temp = *task.temp;
    const QString origin = originOf(task.source);
    recordOrigin(temp.handle(), origin);
    temp.close();
    // A temporary file is private to its owner; the finished file is an ordinary one.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    int error = EEXIST;
    // A file the user put under the name while the body was arriving is kept as well.
    for (int attempt = 0; attempt < 3 && error == EEXIST; ++attempt) {
        if (mustKeep(task.target, origin)) {
            const QString name = chooseName(task.dir, task.fileName, task.source, &task);
            if (name == task.fileName)
                break;
            task.fileName = name;
            task.target = cleanPath(task.dir, name);
        }
        error = moveInto(temp.fileName(), task.target, QFileInfo::exists(task.target));
    }
    if (error != 0) {
        fail(task, Cause::CannotWrite,
             QStringLiteral("cannot put %1 in place: %2")
                 .arg(task.target, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    const QString target = task.target;
    temp.setAutoRemove(false); // its name is free again and may belong to another task
    task.temp.reset();
    task.path = target;
    m_written.insert(target, origin);
    task.ended = true;
    task.status = DownloadStatus::Complete;
    dropWire(task);
    post(task, DownloadStatus::Complete, 100);
}

void HttpDownloadManager::fail(Task &task, Cause cause, const QString &reason)
{
    if (task.ended)
        return;
    task.cause = cause;
    task.reason = oneLine(reason);
    end(task, DownloadStatus::Failed);
    console::error(QStringLiteral("Download %1 failed: %2").arg(task.id, task.reason));
}

void HttpDownloadManager::end(Task &task, DownloadStatus status)
{
    task.ended = true;
    task.status = status;
    dropWire(task);
    task.temp.reset(); // removes the temporary file
    post(task, status, task.lastProgress);
}

void HttpDownloadManager::dropWire(Task &task)
{
    Scheduler &timers = clock();
    if (task.ended) {
        if (task.throttleTimer)
            timers.cancel(task.throttleTimer);
        if (task.paceTimer)
            timers.cancel(task.paceTimer);
        task.throttleTimer = task.paceTimer = 0;
    }
    // A transfer dropped inside its own callbacks is let go of by the layer afterwards.
    task.wire.reset();
}

void HttpDownloadManager::post(Task &task, DownloadStatus status, int progress)
{
    task.lastProgress = progress;
    const QString id = task.id;
    QMetaObject::invokeMethod(
        this,
        [this, id, status, progress] {
            QPointer<HttpDownloadManager> self(this);
            notify(id, status, progress);
            if (m_callback)
                m_callback(id, int(status), progress);
            if (!self || status != DownloadStatus::Running)
                return;
            auto task = m_tasks.value(id);
            if (!task)
                return;
            task->runningInFlight = false;
            task->lastRunningAt = clock().now();
            if (task->paused && !task->ended && task->wire && task->wire->transfer) {
                task->paused = false;
                task->wire->transfer->resume();
            }
            progressChanged(*task); // what arrived meanwhile
        },
        Qt::QueuedConnection);
}

void HttpDownloadManager::notify(const QString &taskId, DownloadStatus status, int progress)
{
    auto task = m_tasks.value(taskId);
    if (!task || !task->notify || !m_options.notifier)
        return;
    DownloadNotifier::State state;
    state.taskId = task->id;
    state.fileName = task->fileName;
    state.status = int(status);
    state.progress = progress;
    // "打开" only for a package; any other file has "在文件夹中显示" alone.
    state.openable = status == DownloadStatus::Complete && task->openFromNotification &&
                     packageCheck::kindOfName(task->path) != PackageKind::Unknown;
    state.build = task->build;
    state.lengthKnown = task->total >= 0;
    // The window's short Chinese line; the English detail went to the terminal in fail().
    if (status == DownloadStatus::Failed)
        state.reason = shortText(task->cause, task->httpStatus);
    if (status == DownloadStatus::Complete)
        state.filePath = task->path;
    m_options.notifier->show(state);
}

bool HttpDownloadManager::cancel(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->ended)
        return false;
    task->reason = QStringLiteral("canceled");
    end(*task, DownloadStatus::Canceled);
    return true;
}

QString HttpDownloadManager::failureReason(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task && task->status == DownloadStatus::Failed ? task->reason : QString();
}

QString HttpDownloadManager::shortReason(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task && task->status == DownloadStatus::Failed ? shortText(task->cause, task->httpStatus)
                                                          : QString();
}

TransferBytes HttpDownloadManager::transfer(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    if (!task)
        return {};
    return TransferBytes{task->fileName, task->received, task->total};
}

QString HttpDownloadManager::filePath(const QString &taskId) const
{
    auto task = m_tasks.value(taskId);
    return task ? task->path : QString();
}

bool HttpDownloadManager::showInFolder(const QString &taskId)
{
    auto task = m_tasks.value(taskId);
    if (!task || task->status != DownloadStatus::Complete || !m_options.opener ||
        !QFileInfo::exists(task->path))
        return false;
    m_options.opener->showInFolder(task->path);
    return true;
}

void HttpDownloadManager::open(const QString &taskId, Callback<bool> done)
{
    auto task = m_tasks.value(taskId);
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
    if (packageCheck::kindOfName(path) == PackageKind::Unknown) {
        QMetaObject::invokeMethod(
            this, [done] { done(Result<bool>::success(false)); }, Qt::QueuedConnection);
        return;
    }
    const QString mime =
        QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    QPointer<HttpDownloadManager> self(this);
    auto opener = m_options.opener;
    opener->hasHandler(mime, [self, opener, path, done](const Result<bool> &handler) {
        if (!self)
            return;
        // An opener that starts reports success even when it then fails, so the file is
        // handed over only when the desktop knows its type; else nothing opens (no folder
        // window per build): false, and the outcome stays where the user sees it.
        const bool known = handler.ok() && handler.value();
        done(Result<bool>::success(known && opener->open(QUrl::fromLocalFile(path))));
    });
}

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
