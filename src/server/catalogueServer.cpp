#include "catalogueServer.h"

#include "util/var.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace orvo::server {

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kMaxQueued = 4 * kChunk;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Internal Server Error";
    }
}

QByteArray errorBody(const QString &text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
        .toJson(QJsonDocument::Compact);
}

// Form-style decoding of one query value: percent escapes, and '+' as a blank.
QString decodeValue(QByteArray raw)
{
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

QByteArray contentType(const QString &file)
{
    if (file.endsWith(QLatin1String(".apk")))
        return "application/vnd.android.package-archive";
    if (file.endsWith(QLatin1String(".plist")))
        return "application/xml";
    return "application/octet-stream";
}

} // namespace

CatalogueServer::CatalogueServer(ServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    connect(&m_server, &QTcpServer::newConnection, this, &CatalogueServer::onConnection);
}

CatalogueServer::~CatalogueServer() = default;

bool CatalogueServer::start(QString *error)
{
    if (m_config.pageSize < 1 || m_config.pageSize > kMaxPageSize) {
        *error = QStringLiteral("the page size must lie between 1 and %1").arg(kMaxPageSize);
        return false;
    }
    m_problems.clear();
    m_folder = BuildFolder::load(m_config.root, &m_problems);
    if (m_folder.root().isEmpty()) {
        *error = m_problems.value(0);
        return false;
    }
    if (!m_server.listen(m_config.bind, m_config.port)) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(m_config.bind.toString())
                     .arg(m_config.port)
                     .arg(m_server.errorString());
        return false;
    }
    return true;
}

QUrl CatalogueServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_config.bind.toString());
    url.setPort(port());
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl CatalogueServer::publicUrl() const
{
    return m_config.publicUrl.isEmpty() ? baseUrl() : m_config.publicUrl;
}

void CatalogueServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that goes quiet loses its connection instead of holding it for ever.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start(kIdleTimeoutMs);
        connect(socket, &QTcpSocket::bytesWritten, idle, [idle] { idle->start(kIdleTimeoutMs); });

        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, idle] {
            if (socket->property("answered").toBool()) {
                socket->readAll(); // one request per connection; the rest is ignored
                return;
            }
            idle->start(kIdleTimeoutMs);
            head->append(socket->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0 && head->size() <= kMaxRequestHead)
                return;
            socket->setProperty("answered", true);
            if (end < 0 || end > kMaxRequestHead) {
                Reply reply;
                reply.status = 431;
                reply.body = errorBody(QStringLiteral("request head too large"));
                return send(socket, "GET", reply);
            }
            const QByteArray requestLine = head->left(head->indexOf("\r\n"));
            const QList<QByteArray> parts = requestLine.split(' ');
            if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
                Reply reply;
                reply.status = 400;
                reply.body = errorBody(QStringLiteral("malformed request line"));
                return send(socket, "GET", reply);
            }
            send(socket, parts[0], handle(parts[0], parts[1]));
        });
    }
}

CatalogueServer::Reply CatalogueServer::handle(const QByteArray &method,
                                               const QByteArray &target) const
{
    Reply reply;
    if (method != "GET" && method != "HEAD") {
        reply.status = 405;
        reply.body = errorBody(QStringLiteral("only GET and HEAD"));
        return reply;
    }
    // Only origin-form targets: an absolute URL names some other server.
    if (!target.startsWith('/')) {
        reply.status = 400;
        reply.body = errorBody(QStringLiteral("the request target must be a path"));
        return reply;
    }
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    if (path == "/catalogue")
        return catalogue(query);
    if (path.startsWith("/packages/"))
        return package(path.mid(int(sizeof("/packages/")) - 1));
    if (path == "/") {
        reply.type = "text/plain; charset=utf-8";
        reply.body = QStringLiteral("Orvo catalogue: %1 builds. Ask /catalogue?tab=&env=&page=\n")
                         .arg(m_folder.builds().size())
                         .toUtf8();
        return reply;
    }
    reply.status = 404;
    reply.body = errorBody(QStringLiteral("not found"));
    return reply;
}

CatalogueServer::Reply CatalogueServer::catalogue(const QByteArray &query) const
{
    std::optional<QString> tab, env, search;
    QByteArray pageText = "1";
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray raw = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // The first of repeated parameters counts.
        if (name == "tab" && !tab)
            tab = decodeValue(raw);
        else if (name == "env" && !env)
            env = decodeValue(raw);
        else if (name == "query" && !search)
            search = decodeValue(raw);
        else if (name == "page")
            pageText = QByteArray::fromPercentEncoding(raw);
    }
    Reply reply;
    bool numeric = false;
    const qint64 page = pageText.toLongLong(&numeric);
    QString problem;
    if (!tab)
        problem = QStringLiteral("the parameter tab is missing");
    else if (!env)
        problem = QStringLiteral("the parameter env is missing");
    else if (!numeric || page < 1 || page > 1'000'000'000)
        problem = QStringLiteral("page must be a whole number from 1 to 1000000000");
    if (!problem.isEmpty()) {
        reply.status = 400;
        reply.body = errorBody(problem);
        return reply;
    }

    const Answer answer = m_folder.answer(*tab, *env, search, page, m_config.pageSize);
    const QUrl links = publicUrl();
    QJsonArray list;
    for (const Build *build : answer.list)
        list.append(BuildFolder::record(*build, links));
    QJsonObject object{{QStringLiteral("total"), double(answer.total)},
                       {QStringLiteral("page"), double(answer.page)},
                       {QStringLiteral("list"), list}};
    if (answer.message)
        object.insert(QStringLiteral("message"), *answer.message);
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

CatalogueServer::Reply CatalogueServer::package(const QByteArray &rawPath) const
{
    Reply reply;
    reply.status = 404;
    reply.body = errorBody(QStringLiteral("not found"));
    // Decoded segment by segment: an encoded slash, dot segment or empty segment is never a
    // way to another folder.
    QStringList segments;
    for (const QByteArray &raw : rawPath.split('/')) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
        if (decoded.isEmpty() || decoded == "." || decoded == ".." || decoded.contains('/') ||
            decoded.contains('\\') || decoded.contains('\0'))
            return reply;
        segments.append(QString::fromUtf8(decoded));
    }
    const auto file = m_folder.packageFile(segments.join(QLatin1Char('/')));
    if (!file)
        return reply;
    reply.status = 200;
    reply.body.clear();
    reply.type = contentType(*file);
    reply.file = *file;
    return reply;
}

void CatalogueServer::send(QTcpSocket *socket, const QByteArray &method, const Reply &reply)
{
    std::shared_ptr<QFile> file;
    qint64 length = reply.body.size();
    Reply answer = reply;
    if (!reply.file.isEmpty()) {
        file = std::make_shared<QFile>(reply.file);
        if (!file->open(QIODevice::ReadOnly)) {
            answer.status = 404;
            answer.body = errorBody(QStringLiteral("not found"));
            answer.type = "application/json";
            file.reset();
            length = answer.body.size();
        } else {
            length = file->size();
        }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reasonPhrase(answer.status) + "\r\nContent-Type: " + answer.type +
                      "\r\nContent-Length: " + QByteArray::number(length) +
                      "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    if (!file) {
        socket->write(answer.body);
        socket->disconnectFromHost();
        return;
    }
    // Stream the package in chunks, paced by what the client takes.
    QPointer<QTcpSocket> guard(socket);
    auto pump = [guard, file] {
        if (!guard)
            return;
        while (guard->bytesToWrite() < kMaxQueued && !file->atEnd()) {
            const QByteArray chunk = file->read(kChunk);
            if (chunk.isEmpty()) {
                guard->abort(); // the file shrank or failed: never send a short body as whole
                return;
            }
            guard->write(chunk);
        }
        if (file->atEnd() && guard->property("closing").toBool() == false) {
            guard->setProperty("closing", true);
            guard->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

} // namespace orvo::server
