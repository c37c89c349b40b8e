#pragma once

#include <QDir>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QString>

// A throwaway certificate for 127.0.0.1, made by the openssl program, for the tests' own TLS
// servers.
namespace orvo::test {

struct SelfSigned
{
    QString key; // PEM files in the folder given
    QString cert;
};

// Writes key.pem and cert.pem into folder; empty *why on success, else why it cannot be done
// here (no openssl, no TLS, or openssl failed).
inline SelfSigned makeSelfSigned(const QString &folder, QString *why)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !QSslSocket::supportsSsl()) {
        *why = QStringLiteral("no openssl to make a certificate, or no TLS");
        return {};
    }
    SelfSigned made{QDir(folder).filePath(QStringLiteral("key.pem")),
                    QDir(folder).filePath(QStringLiteral("cert.pem"))};
    QProcess make;
    make.start(openssl,
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                QStringLiteral("-keyout"), made.key, QStringLiteral("-out"), made.cert});
    if (!make.waitForFinished(30000) || make.exitStatus() != QProcess::NormalExit ||
        make.exitCode() != 0) {
        *why = QStringLiteral("openssl could not make a certificate");
        return {};
    }
    why->clear();
    return made;
}

} // namespace orvo::test
