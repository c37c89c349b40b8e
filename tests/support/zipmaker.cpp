/*
 * Builds ZIP archives in memory for tests that need a package. makeZip() writes each entry's
 * header and data to the output and, in the same pass, its directory record to a second buffer;
 * that buffer and the end record follow the last entry. The package makers differ only in the
 * entries they pass to it.
 */
#include "support/zipmaker.h"

#include <QtEndian>
#include <algorithm>
#include <array>

namespace orvo::test {

namespace {

// CRC-32 by table, a byte at a time. The register starts with all bits set and is inverted at the
// end, as ZIP readers expect.
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// ZIP numbers are little-endian, low byte first: 0x04034b50 comes out as 50 4b 03 04, which begins
// with "PK".
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

} // namespace

QByteArray makeZip(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        // Taken before the header is written, since the directory has to point at the header's
        // first byte.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(data);
        put32(out, 0x04034b50);
        put16(out, 10);   // version needed
        put16(out, 0);    // flags
        put16(out, 0);    // stored
        put16(out, 0);    // time
        put16(out, 0x21); // date: 1980-01-01
        put32(out, crc);
        // Compressed and plain size are the same number because entries are stored.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(name.size()));
        put16(out, 0);
        out.append(name).append(data);

        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint16(name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory.append(name);
    }
    // Must be read before the directory is appended, while the size still marks where it starts.
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The entry count goes in twice: for this disk and for the whole archive.
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

QByteArray minimalApk()
{
    return makeZip({{"AndroidManifest.xml", "<manifest package=\"com.orvo.test\"/>"},
                    {"classes.dex", "dex\n035"}});
}

QByteArray minimalIpa()
{
    return makeZip({{"Payload/", {}}, {"Payload/Tarn.app/Info.plist", "<plist/>"}});
}

QByteArray paddedApk(qsizetype size, char fill)
{
    const QByteArray manifest = "<manifest package=\"com.orvo.test\"/>";
    // Measured with an empty pad entry. Stored data adds one byte per byte, so the rest can be
    // filled exactly: the overhead is 253 bytes, and a size of 1000 gets 747 bytes of fill. A size
    // below 253 still gives 253 bytes.
    const qsizetype overhead = makeZip({{"AndroidManifest.xml", manifest}, {"pad", {}}}).size();
    return makeZip({{"AndroidManifest.xml", manifest},
                    {"pad", QByteArray(std::max<qsizetype>(0, size - overhead), fill)}});
}

} // namespace orvo::test
