/*
 * Decides from a file's ZIP directory whether it is an Android or an iOS package. check() has
 * findDirectory() locate the directory by searching backwards from the end of the file, loads that
 * block into memory, then walks its entries for the names that mark each kind. Offsets and lengths
 * come from the file itself, so they are tested against what was really read before bytes are
 * used. A refusal comes back as a PackageCheck with a sentence for the user.
 */
#include "features/packageCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <optional>

namespace orvo::packageCheck {

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr qint64 kEndSize = 22;
constexpr qint64 kMaxComment = 0xffff;

QString kNotZip()
{
    return QCoreApplication::translate(
        "packageCheck",
        "下载的文件不是安装包（不是 ZIP 压缩包），可能是服务器返回的网页或不完整的文件。");
}

// Little-endian, with no bounds check: the caller must have made sure that the bytes exist. The
// uchar cast keeps a byte such as 0xff from sign-extending into the upper half.
quint16 u16(const QByteArray &b, qint64 at)
{
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}
// Bytes 50 4b 01 02 give 0x4b50 and 0x0201, joined to 0x02014b50, which is kEntrySignature.
quint32 u32(const QByteArray &b, qint64 at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}
quint64 u64(const QByteArray &b, qint64 at)
{
    return quint64(u32(b, at)) | quint64(u32(b, at + 4)) << 32;
}

// All or nothing: a short read, as at the end of a truncated file, gives an empty array, so a
// non-empty result has exactly the size asked for.
QByteArray readAt(QFile &file, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || !file.seek(offset))
        return {};
    QByteArray bytes = file.read(size);
    return bytes.size() == size ? bytes : QByteArray();
}

struct Directory
{
    qint64 offset = 0;
    qint64 size = 0;
    quint64 entries = 0;
};

// Finds the central directory from the end record (and its ZIP64 form for big archives).
std::optional<Directory> findDirectory(QFile &file)
{
    const qint64 fileSize = file.size();
    if (fileSize < kEndSize)
        return std::nullopt;
    // A comment of up to 65535 bytes may follow the 22-byte end record, so the record starts
    // within the last 65557 bytes. A smaller file is read whole.
    const qint64 tailStart = std::max<qint64>(0, fileSize - kEndSize - kMaxComment);
    const QByteArray tail = readAt(file, tailStart, fileSize - tailStart);
    if (tail.isEmpty())
        return std::nullopt;
    // Backwards, so the last record that fits wins. Starting 22 bytes before the end keeps the
    // reads of the fixed fields inside the tail.
    for (qint64 at = tail.size() - kEndSize; at >= 0; --at) {
        if (u32(tail, at) != kEndSignature)
            continue;
        // The comment must fit in what follows, or this is a stray signature in the data.
        if (at + kEndSize + u16(tail, at + 20) > tail.size())
            continue;
        Directory dir{u32(tail, at + 16), u32(tail, at + 12), u16(tail, at + 10)};
        const qint64 endAt = tailStart + at;
        // A field with all bits set says that the real value is in the ZIP64 record. It can also
        // be a genuine value, such as exactly 65535 entries, so without a locator the plain fields
        // stand.
        const bool zip64 = dir.entries == 0xffff || quint32(dir.size) == 0xffffffffu ||
                           quint32(dir.offset) == 0xffffffffu;
        if (zip64 && endAt >= 20) {
            const QByteArray locator = readAt(file, endAt - 20, 20);
            if (!locator.isEmpty() && u32(locator, 0) == kZip64LocatorSignature) {
                // The 56 bytes cover the fields read below, the last of which ends at 48 + 8. An
                // offset too large for qint64 turns negative, and readAt() refuses it.
                const QByteArray end64 = readAt(file, qint64(u64(locator, 8)), 56);
                if (end64.isEmpty() || u32(end64, 0) != kZip64EndSignature)
                    return std::nullopt;
                dir.entries = u64(end64, 32);
                // Clamping keeps huge values from turning negative in the cast or overflowing the
                // sum below. In a 1000-byte file an offset of 2^63 becomes 1000, which lies past
                // the end record and is refused.
                dir.size = qint64(std::min<quint64>(u64(end64, 40), quint64(fileSize)));
                dir.offset = qint64(std::min<quint64>(u64(end64, 48), quint64(fileSize)));
            }
        }
        if (dir.offset + dir.size > endAt)
            return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

} // namespace

PackageKind kindOfName(const QString &name)
{
    if (name.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive))
        return PackageKind::Apk;
    if (name.endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive))
        return PackageKind::Ipa;
    return PackageKind::Unknown;
}

PackageKind kindOfBuild(const QString &downloadUrl, const QString &groupName)
{
    // Taking the path drops the query, so "/app.apk?x=1" still counts as ".apk".
    const PackageKind byName = kindOfName(QUrl(downloadUrl).path());
    if (byName != PackageKind::Unknown)
        return byName;
    if (groupName.compare(QLatin1String("android"), Qt::CaseInsensitive) == 0)
        return PackageKind::Apk;
    if (groupName.compare(QLatin1String("ios"), Qt::CaseInsensitive) == 0)
        return PackageKind::Ipa;
    return PackageKind::Unknown;
}

PackageCheck check(const QString &path, PackageKind kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, QCoreApplication::translate("packageCheck", "无法读取下载的文件。")};
    const std::optional<Directory> dir = findDirectory(file);
    if (!dir)
        return {false, kNotZip()};
    // Tested before the read, because this size is the file's own claim and decides how much
    // memory the read takes.
    if (dir->size > kMaxDirectoryBytes)
        return {false, QCoreApplication::translate("packageCheck",
                                                   "安装包的目录大得不合常理，已拒绝安装。")};
    const QByteArray entries = readAt(file, dir->offset, dir->size);
    // A directory of size 0 passes here; with no entries it finds no marker and is refused in the
    // switch.
    if (dir->size > 0 && entries.isEmpty())
        return {false, kNotZip()};

    bool manifest = false;
    bool payload = false;
    qint64 at = 0;
    // An entry is 46 fixed bytes, then name, extra field and comment. One named
    // "AndroidManifest.xml" with neither of the last two takes 46 + 19 bytes, so the next starts
    // at 65. The size test stops an inflated entry count from reading past the buffer.
    for (quint64 n = 0; n < dir->entries && at + 46 <= entries.size(); ++n) {
        if (u32(entries, at) != kEntrySignature)
            return {false, kNotZip()};
        const qint64 nameLength = u16(entries, at + 28);
        const qint64 next = at + 46 + nameLength + u16(entries, at + 30) + u16(entries, at + 32);
        if (at + 46 + nameLength > entries.size())
            return {false, kNotZip()};
        const QByteArray name = entries.mid(at + 46, nameLength);
        // The whole name is compared, so a manifest inside a subfolder does not count. "Payload/"
        // is a prefix test because an archive may list only the files in a folder, not the folder.
        manifest = manifest || name == "AndroidManifest.xml";
        payload = payload || name.startsWith("Payload/");
        at = next;
    }

    // The other kind's marker only picks the message; an archive with both markers passes as
    // either kind.
    switch (kind) {
    case PackageKind::Apk:
        if (manifest)
            return {true, {}};
        return {false, payload
                           ? QCoreApplication::translate(
                                 "packageCheck", "下载的文件是 iOS 安装包，不是 Android 安装包。")
                           : QCoreApplication::translate("packageCheck",
                                                         "下载的文件不是 Android 安装包：里面没有 "
                                                         "AndroidManifest.xml。")};
    case PackageKind::Ipa:
        if (payload)
            return {true, {}};
        return {false, manifest
                           ? QCoreApplication::translate(
                                 "packageCheck", "下载的文件是 Android 安装包，不是 iOS 安装包。")
                           : QCoreApplication::translate(
                                 "packageCheck", "下载的文件不是 iOS 安装包：里面没有 Payload/ "
                                                 "文件夹。")};
    case PackageKind::Unknown:
        break;
    }
    return {false, QCoreApplication::translate("packageCheck", "不知道这是哪种安装包。")};
}

} // namespace orvo::packageCheck
