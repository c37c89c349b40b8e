#pragma once

#include <QByteArray>
#include <QFile>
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

} // namespace orvo::test
