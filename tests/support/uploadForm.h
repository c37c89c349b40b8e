#pragma once

#include <QByteArray>
#include <QHttpMultiPart>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <utility>

// The server tests' upload, as CI sends it with curl -F.
namespace orvo::test {

using UploadFields = QList<std::pair<QByteArray, QByteArray>>;

// Posts the fields and then the package as the part `file` (no such part when package is
// null) to base's /api/v1/builds, with the token as bearer (no Authorization when it is
// empty). The reply owns the form; the caller waits for it and deletes it.
inline QNetworkReply *postUpload(QNetworkAccessManager &manager, const QUrl &base,
                                 const QByteArray &token, const QByteArray &package,
                                 const UploadFields &fields, const QByteArray &fileName = "app.apk")
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"" + name + "\"");
        part.setBody(value);
        multi->append(part);
    }
    if (!package.isNull()) {
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"file\"; filename=\"" + fileName + "\"");
        file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        file.setBody(package);
        multi->append(file);
    }
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("api/v1/builds"))));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = manager.post(request, multi);
    multi->setParent(reply);
    return reply;
}

} // namespace orvo::test
