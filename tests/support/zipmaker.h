#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace orvo::test {

// A ZIP archive of stored (uncompressed) entries, as the packages the phone tools take are.
QByteArray makeZip(const QList<QPair<QByteArray, QByteArray>> &entries);

// The smallest archives each install tool's kind check accepts.
QByteArray minimalApk();
QByteArray minimalIpa();

} // namespace orvo::test
