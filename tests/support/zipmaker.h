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
// An .apk of exactly `size` bytes (more than its few hundred bytes of structure), padded by a
// stored entry of `fill`: a package where a test needs a package's length.
QByteArray paddedApk(qsizetype size, char fill = 'x');

} // namespace orvo::test
