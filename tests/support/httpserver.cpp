/*
 * Holds what both servers share: a subclass splits the request target, passes the request to
 * answer(), which records it and runs the handler, and sends the response it gets back.
 */
#include "support/httpserver.h"

namespace orvo::test {

bool HttpServer::Response::isFault() const
{
    // Zero counts as a fault for dropAfter and stallAfter, as it ends the body before its first
    // byte.
    return announcedLength != -1 || dropAfter >= 0 || stallAfter >= 0 || !raw.isEmpty() || hold ||
           reset;
}

HttpServer::Response HttpServer::Response::text(int status, const QByteArray &body,
                                                const QByteArray &type)
{
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", type});
    return r;
}

HttpServer::Response HttpServer::Response::redirect(const QByteArray &location, int status)
{
    Response r;
    r.status = status;
    r.headers.append({"Location", location});
    return r;
}

HttpServer::HttpServer(QObject *parent) : QObject(parent) {}

QUrl HttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

HttpServer::Response HttpServer::answer(const Request &request)
{
    m_requests.append(request);
    return m_handler ? m_handler(request) : Response::text(404, "no handler");
}

void HttpServer::splitTarget(Request &request)
{
    // The host is there only to make a full URL: /a%20b?x=1 gives the path "/a b" and the query
    // x=1.
    const QUrl url = QUrl::fromEncoded(QByteArray("http://127.0.0.1") + request.target);
    request.path = url.path();
    request.query = QUrlQuery(url);
}

} // namespace orvo::test
