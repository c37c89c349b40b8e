#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <utility>

namespace orvo::server {

// One answer as the answers compute it, before the front makes it libmicrohttpd's response.
struct Reply
{
    int status = 200;
    QByteArray type = "application/json";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Not empty: the answer is this package file of the catalogue (a path below the store's
    // root), which the front sends with its validators and ranges; the rest is ignored.
    QString file;
};

inline Reply json(int status, const QJsonObject &object)
{
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

inline Reply error(int status, const QString &text)
{
    return json(status, QJsonObject{{QStringLiteral("error"), text}});
}

} // namespace orvo::server
