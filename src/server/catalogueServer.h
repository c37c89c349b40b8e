#pragma once

#include "buildFolder.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace orvo::server {

struct ServerConfig
{
    QString root;                                // the folder of builds
    QHostAddress bind = QHostAddress::LocalHost; // the only address answered on
    quint16 port = 8080;                         // 0: any free port
    int pageSize = 10;                           // builds per catalogue page
    QUrl publicUrl; // base of the package links; empty: http://<bind>:<port>
};

// The reference catalogue server: answers the catalogue question over HTTP/1.1 and serves the
// package files the builds name. One request per connection.
class CatalogueServer : public QObject
{
public:
    static constexpr int kMaxPageSize = 10'000;
    static constexpr qsizetype kMaxRequestHead = 16 * 1024;
    static constexpr int kIdleTimeoutMs = 30'000;

    explicit CatalogueServer(ServerConfig config, QObject *parent = nullptr);
    ~CatalogueServer() override;

    // Reads the folder and starts listening. Unusable metadata files are skipped and listed
    // in problems(); a missing folder or a busy port fails with the reason in *error.
    bool start(QString *error);

    quint16 port() const { return m_server.serverPort(); }
    QUrl baseUrl() const; // where the catalogue is reached
    QUrl publicUrl() const;
    const BuildFolder &folder() const { return m_folder; }
    const QStringList &problems() const { return m_problems; }
    void setPageSize(int size) { m_config.pageSize = size; }

private:
    struct Reply
    {
        int status = 200;
        QByteArray type = "application/json";
        QByteArray body;
        QString file; // sent instead of body when set
    };

    void onConnection();
    Reply handle(const QByteArray &method, const QByteArray &target) const;
    Reply catalogue(const QByteArray &query) const;
    Reply package(const QByteArray &rawPath) const;
    void send(QTcpSocket *socket, const QByteArray &method, const Reply &reply);

    ServerConfig m_config;
    BuildFolder m_folder;
    QStringList m_problems;
    QTcpServer m_server;
};

} // namespace orvo::server
