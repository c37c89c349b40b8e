#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// The test packages of scripts/make-test-packages.sh, as the server tests read and vary them.
namespace orvo::test {

// A file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same package with another SHA-256: a ZIP comment of its own.
inline QByteArray variant(QByteArray zip, int n)
{
    const QByteArray comment = "variant " + QByteArray::number(n);
    // The end record's comment length is its last two bytes while it has no comment.
    zip[zip.size() - 2] = char(comment.size());
    zip[zip.size() - 1] = 0;
    return zip + comment;
}

// Whether this machine has what the script needs: aapt (with android-framework-res) and
// plistutil, from scripts/setup.sh test.
inline bool canMakeTestPackages()
{
    return !QStandardPaths::findExecutable(QStringLiteral("aapt")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("plistutil")).isEmpty();
}

// Makes the packages in dir with the source tree's script (the test's ORVO_SOURCE_DIR);
// empty when they are made, else why not.
inline QString makeTestPackages(const QString &dir)
{
    QProcess make;
    make.start(QStringLiteral("bash"),
               {QStringLiteral(ORVO_SOURCE_DIR "/scripts/make-test-packages.sh"), dir});
    if (!make.waitForFinished(60000))
        return QStringLiteral("make-test-packages.sh did not finish within 60 s");
    if (make.exitCode() != 0)
        return QStringLiteral("make-test-packages.sh: ") +
               QString::fromLocal8Bit(make.readAllStandardError());
    return {};
}

} // namespace orvo::test
