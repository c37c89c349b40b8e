#pragma once

#include "support/uploadForm.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>
#include <utility>

// Blocking HTTP for the server tests: each request runs on the test's own event loop and is
// waited for, so a test reads like the requests CI and phones make, one after the other.
namespace orvo::test {

struct HttpAnswer
{
    int status = 0; // 0: no HTTP answer (refused, cut, or still waiting at the deadline)
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Waits for the reply, at most timeoutMs, and reads it; the reply is deleted later.
inline HttpAnswer finish(QNetworkReply *reply, int timeoutMs = 30000)
{
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs);
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    reply->deleteLater();
    return answer;
}

// A client on a manager of its own.
class HttpClient
{
public:
    enum class Redirects
    {
        Follow,
        Keep
    }; // Keep: a redirect is the answer
    // Request header fields; one with a null value is not sent.
    using Fields = QList<std::pair<QByteArray, QByteArray>>;

    explicit HttpClient(Redirects redirects = Redirects::Follow)
    {
        m_manager.setRedirectPolicy(redirects == Redirects::Follow
                                        ? QNetworkRequest::NoLessSafeRedirectPolicy
                                        : QNetworkRequest::ManualRedirectPolicy);
    }

    HttpAnswer get(const QUrl &url, const Fields &fields = {})
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : fields) {
            if (!value.isNull())
                request.setRawHeader(name, value);
        }
        return finish(m_manager.get(request));
    }
    // Any verb, with the token as bearer (no Authorization when it is empty).
    HttpAnswer send(const QByteArray &verb, const QUrl &url, const QByteArray &token)
    {
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        return finish(m_manager.sendCustomRequest(request, verb));
    }
    // An upload as CI sends it (support/uploadForm.h).
    HttpAnswer upload(const QUrl &base, const QByteArray &token, const QByteArray &package,
                      const UploadFields &fields, const QByteArray &fileName = "app.apk")
    {
        return finish(postUpload(m_manager, base, token, package, fields, fileName));
    }

private:
    QNetworkAccessManager m_manager;
};

} // namespace orvo::test
