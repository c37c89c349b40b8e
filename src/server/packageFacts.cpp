/*
 * Takes the identifier, version, build number, title and minimum OS out of an APK or IPA, and
 * builds the XML property list that describes an app for installing. inspectPackage opens the
 * archive, picks the entry that tells which kind of package it is, has readEntry inflate it into
 * memory under a size limit, and hands the bytes to parseAndroidManifest or parseInfoPlist. Each
 * failure puts a sentence in *problem and returns nullopt, so problem must point to a string.
 * installManifest stands apart: it works from values passed in and reads no archive.
 */
#include "packageFacts.h"

#include "plistBounds.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <memory>
#include <plist/plist.h>
#include <zip.h>

namespace orvo::server {

namespace {

// Android's binary XML: chunk types and the attribute resource ids we read.
constexpr quint16 kXmlType = 0x0003;
constexpr quint16 kStringPoolType = 0x0001;
constexpr quint16 kResourceMapType = 0x0180;
constexpr quint16 kStartElementType = 0x0102;
constexpr quint16 kEndElementType = 0x0103;
constexpr quint32 kUtf8Flag = 1u << 8;
// Marks "no string" where an index is expected: an attribute without a namespace, or one without
// its raw text.
constexpr quint32 kNoIndex = 0xffffffffu;
constexpr quint32 kLabelId = 0x01010001;
constexpr quint32 kMinSdkId = 0x0101020c;
constexpr quint32 kVersionCodeId = 0x0101021b;
constexpr quint32 kVersionNameId = 0x0101021c;
constexpr quint8 kTypeString = 0x03;
constexpr quint8 kTypeIntDec = 0x10;
constexpr quint8 kTypeIntHex = 0x11;
// Longest text kept from a manifest: far beyond any real package name or version.
constexpr quint32 kMaxText = 4096;

// A view of bytes where every read is checked against the view's end.
class Bytes
{
public:
    Bytes(const char *data, size_t size) : m_data(data), m_size(size) {}
    size_t size() const { return m_size; }
    bool has(size_t offset, size_t count) const
    {
        // Written as a subtraction because offset + count could wrap round. With a size of 10,
        // offset 8 and count 4 give 4 <= 2, so false.
        return offset <= m_size && count <= m_size - offset;
    }
    // u16, u32 and sub do no checking of their own: the caller must have had a true answer from
    // has for the range first.
    quint16 u16(size_t at) const
    {
        // Little-endian whatever the host: bytes 34 12 give 0x1234. The quint8 casts keep a byte
        // of 0x80 or more from being sign-extended over the other half.
        return quint16(quint8(m_data[at]) | quint8(m_data[at + 1]) << 8);
    }
    quint32 u32(size_t at) const { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; }
    Bytes sub(size_t offset, size_t count) const { return {m_data + offset, count}; }
    const char *data() const { return m_data; }

private:
    const char *m_data;
    size_t m_size;
};

// A null chunk means that no pool has been read yet. As count is then 0, at gives none for every
// index, so elements that come before the pool simply have no name.
struct StringPool
{
    Bytes chunk{nullptr, 0};
    quint32 count = 0;
    quint32 stringsStart = 0;
    bool utf8 = false;

    // String i, or none when it does not lie whole inside the pool.
    std::optional<QString> at(quint32 index) const
    {
        // This also turns away kNoIndex, since the parser holds count to the number of slots that
        // fit in the chunk.
        if (index >= count)
            return std::nullopt;
        // The table of offsets starts at byte 28, with four bytes a string: index 2 has its slot
        // at byte 36.
        const size_t slot = 28 + size_t(index) * 4;
        if (!chunk.has(slot, 4))
            return std::nullopt;
        // The offset in a slot counts from stringsStart, not from the chunk's start. Where size_t
        // has 32 bits the sum can wrap, and a result below stringsStart shows that it did.
        const size_t start = size_t(stringsStart) + chunk.u32(slot);
        if (start < stringsStart)
            return std::nullopt;
        if (utf8) {
            size_t at = start;
            // Two lengths (characters, then bytes), each one or two bytes.
            quint32 lengths[2] = {};
            // A high bit in the first byte means that a second one follows: 0x81 0x05 is (1 << 8)
            // | 5 = 261. The character count is decoded only to step over it, as its own width
            // varies.
            for (quint32 &length : lengths) {
                if (!chunk.has(at, 1))
                    return std::nullopt;
                length = quint8(chunk.data()[at]);
                ++at;
                if (length & 0x80) {
                    if (!chunk.has(at, 1))
                        return std::nullopt;
                    length = ((length & 0x7f) << 8) | quint8(chunk.data()[at]);
                    ++at;
                }
            }
            if (lengths[1] > kMaxText || !chunk.has(at, lengths[1]))
                return std::nullopt;
            return QString::fromUtf8(chunk.data() + at, qsizetype(lengths[1]));
        }
        if (!chunk.has(start, 2))
            return std::nullopt;
        size_t at = start + 2;
        quint32 length = chunk.u16(start);
        // The same scheme in 16-bit units: 0x8001 0x0002 is 65538. A long form with a nonzero
        // upper half is thus past kMaxText and is refused below.
        if (length & 0x8000) {
            if (!chunk.has(at, 2))
                return std::nullopt;
            length = ((length & 0x7fff) << 16) | chunk.u16(at);
            at += 2;
        }
        // The limit is tested first, so the doubling cannot overflow.
        if (length > kMaxText || !chunk.has(at, size_t(length) * 2))
            return std::nullopt;
        QString text(qsizetype(length), Qt::Uninitialized);
        // Copied unit by unit through u16, so neither the host's byte order nor the alignment of
        // the data matters. The loop fills the whole of the uninitialized text.
        for (quint32 i = 0; i < length; ++i)
            text[qsizetype(i)] = QChar(chunk.u16(at + size_t(i) * 2));
        return text;
    }
};

// A typed attribute value as text: a string, or a decimal of an integer.
std::optional<QString> valueText(const StringPool &pool, quint32 raw, quint8 type, quint32 data)
{
    // For a string, data is an index into the pool and not the value itself.
    if (type == kTypeString)
        return pool.at(data);
    // Hexadecimal values come out in decimal too, and signed: 0x1e gives "30", 0xffffffff gives
    // "-1".
    if (type == kTypeIntDec || type == kTypeIntHex)
        return QString::number(qint32(data));
    if (raw != kNoIndex) // kept as written
        return pool.at(raw);
    return std::nullopt;
}

// Worded to follow "is" in plistText's message: a PLIST_UINT gives "is a number, not a text".
const char *plistTypeName(plist_type type)
{
    switch (type) {
    case PLIST_BOOLEAN:
        return "a boolean";
    case PLIST_UINT:
    case PLIST_REAL:
        return "a number";
    case PLIST_ARRAY:
        return "an array";
    case PLIST_DICT:
        return "a dictionary";
    case PLIST_DATE:
        return "a date";
    case PLIST_DATA:
        return "data";
    default:
        return "not a text";
    }
}

// The text of a key, empty when the key is absent; a key present with another type is a
// broken package, not an absent fact.
std::optional<QString> plistText(plist_t dict, const char *key, QString *problem)
{
    // The node still belongs to dict and must not be freed here.
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return QString();
    if (plist_get_node_type(node) != PLIST_STRING) {
        *problem = QStringLiteral("Info.plist's %1 is %2, not a text")
                       .arg(QLatin1String(key), QLatin1String(plistTypeName(plist_get_node_type(node))));
        return std::nullopt;
    }
    // By pointer and length: plist_get_string_val asserts that a text holds no NUL, which
    // would end the server on a package that has one.
    uint64_t length = 0;
    // The pointer leads into the node's own storage: it is not freed, and is used only while the
    // dictionary lives.
    const char *value = plist_get_string_ptr(node, &length);
    // At most 16384 bytes are looked at. A UTF-16 unit takes no more than three bytes of UTF-8, so
    // these hold over 5400 units of valid text; a character cut at the end of the view lies past
    // the 4096 units kept below.
    const QByteArrayView bytes(value, value ? qsizetype(std::min<uint64_t>(length, 4 * kMaxText)) : 0);
    if (bytes.contains('\0')) {
        *problem = QStringLiteral("Info.plist's %1 holds a NUL").arg(QLatin1String(key));
        return std::nullopt;
    }
    return QString::fromUtf8(bytes).left(int(kMaxText));
}

// One entry of an archive, inflated, at most kMaxManifestBytes.
std::optional<QByteArray> readEntry(zip_t *archive, zip_uint64_t index, QString *problem)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        *problem = QStringLiteral("the archive is damaged");
        return std::nullopt;
    }
    // A cheap refusal before anything is inflated, made only when the archive states a size. The
    // loop below counts the real bytes in any case.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(kMaxManifestBytes)) {
        *problem = QStringLiteral("%1 would inflate to %2 bytes (more than %3): a ZIP bomb")
                       .arg(QString::fromUtf8(stat.name))
                       .arg(stat.size)
                       .arg(kMaxManifestBytes);
        return std::nullopt;
    }
    zip_file_t *file = zip_fopen_index(archive, index, 0);
    if (!file) {
        *problem = QStringLiteral("cannot read %1: %2")
                       .arg(QString::fromUtf8(stat.name), QString::fromUtf8(zip_strerror(archive)));
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        // Reading in pieces of 64 KiB means that bytes can pass the limit by one piece at most
        // before the check stops it.
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            *problem =
                QStringLiteral("cannot read %1: %2")
                    .arg(QString::fromUtf8(stat.name), QString::fromUtf8(zip_file_strerror(file)));
            // Closed only after the message is built, since zip_file_strerror takes its text from
            // the open handle.
            zip_fclose(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, qsizetype(got));
        // The declared size may lie: the bytes inflated count.
        if (bytes.size() > kMaxManifestBytes) {
            *problem = QStringLiteral("%1 inflates to more than %2 bytes: a ZIP bomb")
                           .arg(QString::fromUtf8(stat.name))
                           .arg(kMaxManifestBytes);
            zip_fclose(file);
            return std::nullopt;
        }
    }
    zip_fclose(file);
    return bytes;
}

} // namespace

// The document is a flat run of chunks, each starting with its type (2 bytes), header size (2) and
// whole size (4). Nesting shows only in the order of start and end elements, so depth is counted
// along the way. The string pool has to come before the elements, whose names are indexes into it.
std::optional<PackageFacts> parseAndroidManifest(const QByteArray &data, QString *problem)
{
    const Bytes all(data.constData(), size_t(data.size()));
    if (!all.has(0, 8) || all.u16(0) != kXmlType) {
        *problem = QStringLiteral("AndroidManifest.xml is not binary XML");
        return std::nullopt;
    }
    const size_t headerSize = all.u16(2);
    const size_t total = all.u32(4);
    if (headerSize < 8 || total > all.size() || headerSize > total) {
        *problem = QStringLiteral("AndroidManifest.xml is truncated");
        return std::nullopt;
    }
    // From here on offsets are checked against the declared size, so bytes after it are left
    // alone.
    const Bytes document = all.sub(0, total);
    StringPool pool;
    Bytes resourceIds(nullptr, 0);
    PackageFacts facts;
    facts.kind = QStringLiteral("apk");
    bool seenManifest = false;
    int depth = 0;
    const QString androidNs = QStringLiteral("http://schemas.android.com/apk/res/android");

    for (size_t at = headerSize; at < total;) {
        if (!document.has(at, 8)) {
            *problem = QStringLiteral("AndroidManifest.xml has a cut chunk");
            return std::nullopt;
        }
        const quint16 type = document.u16(at);
        const size_t chunkHeader = document.u16(at + 2);
        const size_t chunkSize = document.u32(at + 4);
        // A size below 8 must be refused: with 0 the loop would never move on. A header no larger
        // than its chunk keeps the subtraction for the resource map from wrapping.
        if (chunkSize < 8 || chunkHeader < 8 || chunkHeader > chunkSize ||
            !document.has(at, chunkSize)) {
            *problem = QStringLiteral("AndroidManifest.xml has a chunk that does not fit");
            return std::nullopt;
        }
        const Bytes chunk = document.sub(at, chunkSize);
        // Moved on before the chunk is handled, so that a continue further down goes to the next
        // chunk.
        at += chunkSize;
        if (type == kStringPoolType) {
            // A header of at least 28 bytes covers the fields read below and keeps chunkSize - 28
            // from wrapping. A pool already set means a second one, which would change what the
            // indexes mean midway.
            if (chunkHeader < 28 || pool.chunk.data()) {
                *problem = QStringLiteral("AndroidManifest.xml has a bad string pool");
                return std::nullopt;
            }
            pool.chunk = chunk;
            pool.count = chunk.u32(8);
            pool.utf8 = (chunk.u32(16) & kUtf8Flag) != 0;
            pool.stringsStart = chunk.u32(20);
            // Every string needs an offset inside the chunk, and the strings lie inside it.
            if (pool.count > (chunkSize - 28) / 4 || pool.stringsStart > chunkSize) {
                *problem = QStringLiteral("AndroidManifest.xml has a bad string pool");
                return std::nullopt;
            }
        } else if (type == kResourceMapType) {
            // Kept as a bare array of 32-bit ids that runs parallel to the pool: the id for string
            // i lies at byte i * 4.
            resourceIds = chunk.sub(chunkHeader, chunkSize - chunkHeader);
        } else if (type == kEndElementType) {
            // An end without a start leaves the depth at 0 rather than taking it below.
            depth = std::max(0, depth - 1);
        } else if (type == kStartElementType) {
            // Counted before any continue, so that elements skipped below still balance their end
            // chunks.
            ++depth;
            // The element's extension follows the node header: ns, name, then the attributes'
            // start, size and count.
            const size_t ext = chunkHeader;
            if (!chunk.has(ext, 20)) {
                *problem = QStringLiteral("AndroidManifest.xml has a cut element");
                return std::nullopt;
            }
            const auto name = pool.at(chunk.u32(ext + 4));
            // The attributes' start is counted from the extension, not from the chunk.
            const size_t attributesStart = ext + chunk.u16(ext + 8);
            const size_t attributeSize = chunk.u16(ext + 10);
            const size_t attributeCount = chunk.u16(ext + 12);
            // Each attribute is read up to its byte 20, hence the smallest size. This one check
            // covers all the reads of the loop below; the product of two 16-bit values fits even a
            // 32-bit size_t.
            if (attributeSize < 20 || !chunk.has(attributesStart, attributeSize * attributeCount)) {
                *problem =
                    QStringLiteral("AndroidManifest.xml has attributes outside their element");
                return std::nullopt;
            }
            if (!name)
                continue;
            // Only the root counts as the manifest, and only elements at depth 2 as its uses-sdk
            // or application. The same names deeper in the tree are passed over.
            const bool manifest = depth == 1 && *name == u"manifest";
            const bool usesSdk = depth == 2 && seenManifest && *name == u"uses-sdk";
            const bool application = depth == 2 && seenManifest && *name == u"application";
            if (!manifest && !usesSdk && !application)
                continue;
            seenManifest = seenManifest || manifest;
            for (size_t i = 0; i < attributeCount; ++i) {
                // Within an attribute: namespace at 0, name at 4, raw text at 8, value type at 15,
                // value at 16.
                const size_t a = attributesStart + i * attributeSize;
                const quint32 nsIndex = chunk.u32(a);
                const quint32 nameIndex = chunk.u32(a + 4);
                const quint32 raw = chunk.u32(a + 8);
                const quint8 valueType = quint8(chunk.data()[a + 15]);
                const quint32 value = chunk.u32(a + 16);
                // Which attribute: by its resource id when the map has one (names may be
                // stripped), else by name in the android namespace.
                quint32 id = 0;
                // Name index 3 has its id at byte 12 of the map. An index past the map's end
                // leaves id at 0, which is what lets the match by name take over.
                if (resourceIds.has(size_t(nameIndex) * 4, 4))
                    id = resourceIds.u32(size_t(nameIndex) * 4);
                const auto attribute = pool.at(nameIndex);
                const bool android =
                    nsIndex != kNoIndex && pool.at(nsIndex).value_or(QString()) == androidNs;
                // A nonzero id settles the matter alone: when it differs from resource, a fitting
                // name does not count.
                const auto is = [&](quint32 resource, const char *plain) {
                    return id == resource ||
                           (id == 0 && android && attribute == QLatin1String(plain));
                };
                // Run only for an attribute that matched. A value that cannot be read becomes an
                // empty text, which fails the parse only for the package name.
                const auto text = [&] {
                    return valueText(pool, raw, valueType, value).value_or(QString());
                };
                // The package attribute has neither namespace nor resource id to go by, so its
                // plain name decides.
                if (manifest && nsIndex == kNoIndex && attribute == u"package")
                    facts.identifier = text();
                else if (manifest && is(kVersionNameId, "versionName"))
                    facts.version = text();
                else if (manifest && is(kVersionCodeId, "versionCode"))
                    facts.buildNumber = text();
                else if (usesSdk && is(kMinSdkId, "minSdkVersion"))
                    facts.minOs = text();
                else if (application && is(kLabelId, "label") && valueType == kTypeString)
                    facts.title = text(); // a literal, not a resource reference
            }
        }
    }
    // The identifier is the one fact required; the others may come back empty.
    if (!seenManifest || facts.identifier.isEmpty()) {
        *problem = QStringLiteral("AndroidManifest.xml names no package");
        return std::nullopt;
    }
    return facts;
}

std::optional<PackageFacts> parseInfoPlist(const QByteArray &bytes, QString *problem)
{
    // libplist recurses and copies shared objects: it gets only what is measured to be small.
    const QString beyond = plistBoundsProblem(bytes);
    if (!beyond.isEmpty()) {
        *problem = beyond;
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    // The nodes read below all belong to root, and the facts are copies of their texts, so freeing
    // the tree on return leaves the result whole.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        *problem = QStringLiteral("Info.plist is not a property list dictionary");
        return std::nullopt;
    }
    PackageFacts facts;
    facts.kind = QStringLiteral("ipa");
    // Each key is paired with the field it fills. An absent key leaves an empty text, while one of
    // the wrong type ends the parse.
    const std::pair<QString *, const char *> keys[] = {
        {&facts.identifier, "CFBundleIdentifier"},
        {&facts.version, "CFBundleShortVersionString"},
        {&facts.buildNumber, "CFBundleVersion"},
        {&facts.title, "CFBundleDisplayName"},
        {&facts.minOs, "MinimumOSVersion"},
    };
    for (const auto &[fact, key] : keys) {
        const auto text = plistText(root, key, problem);
        if (!text)
            return std::nullopt;
        *fact = *text;
    }
    // The fallback is read only when the display name is absent or empty, so a CFBundleName of the
    // wrong type does no harm beside a good display name.
    if (facts.title.isEmpty()) {
        const auto name = plistText(root, "CFBundleName", problem);
        if (!name)
            return std::nullopt;
        facts.title = *name;
    }
    if (facts.identifier.isEmpty()) {
        *problem = QStringLiteral("Info.plist names no CFBundleIdentifier");
        return std::nullopt;
    }
    return facts;
}

std::optional<PackageFacts> inspectPackage(const QString &file, QString *problem)
{
    int code = 0;
    // ZIP_CHECKCONS has libzip compare the archive's records with each other and refuse the file
    // when they disagree.
    zip_t *archive =
        zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        // With no archive to ask, the error text has to be built from the code alone. The text
        // belongs to error, so it is copied into the message before zip_error_fini.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        *problem = QStringLiteral("not a ZIP archive (or a cut one): %1")
                       .arg(QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
        return std::nullopt;
    }
    // zip_discard closes the archive without writing anything back, on every return below. What
    // readEntry returns is its own copy and does not depend on it.
    const std::unique_ptr<zip_t, void (*)(zip_t *)> owner(archive,
                                                          [](zip_t *a) { zip_discard(a); });
    // With no flags the full name must match exactly, so an AndroidManifest.xml inside a folder is
    // not found. A package that has one at its root is treated as an APK, whatever else it holds.
    const zip_int64_t manifest = zip_name_locate(archive, "AndroidManifest.xml", 0);
    if (manifest >= 0) {
        const auto bytes = readEntry(archive, zip_uint64_t(manifest), problem);
        return bytes ? parseAndroidManifest(*bytes, problem) : std::nullopt;
    }
    // Payload/<name>.app/Info.plist, the application's own (not a nested bundle's).
    // Exactly one application: with two, which one the package installs is not ours to guess.
    static const QRegularExpression infoPlist(QStringLiteral("^Payload/[^/]+\\.app/Info\\.plist$"));
    // Matches any entry beneath an application folder, not just its Info.plist. The captured
    // folder name is what tells one application from another.
    static const QRegularExpression application(QStringLiteral("^Payload/([^/]+\\.app)/"));
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    QString app;
    std::optional<zip_uint64_t> info;
    // The loop goes on after the Info.plist is found, because a later entry may show a second
    // application: Payload/A.app/x followed by Payload/B.app/y is refused.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        const auto folder = application.match(name);
        if (folder.hasMatch()) {
            if (!app.isEmpty() && folder.captured(1) != app) {
                *problem = QStringLiteral("the IPA holds two applications, Payload/%1 and Payload/%2")
                               .arg(app, folder.captured(1));
                return std::nullopt;
            }
            app = folder.captured(1);
        }
        // The first match is kept if the name occurs twice.
        if (!info && infoPlist.match(name).hasMatch())
            info = zip_uint64_t(i);
    }
    if (info) {
        const auto bytes = readEntry(archive, *info, problem);
        return bytes ? parseInfoPlist(*bytes, problem) : std::nullopt;
    }
    *problem = QStringLiteral("neither an APK (no AndroidManifest.xml) nor an IPA (no "
                              "Payload/<name>.app/Info.plist)");
    return std::nullopt;
}

namespace {

// The title as the phone's install prompt shows it: no control characters, and none of the
// marks that reorder text, which would let a package name show as another.
QString plainTitle(const QString &title)
{
    QString out;
    out.reserve(title.size());
    // Going by single UTF-16 units is enough: the marks dropped are one unit each, and the halves
    // of a surrogate pair pass through untouched.
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        const bool bidi = u == 0x061C || u == 0x200E || u == 0x200F ||
                          (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        // The line and paragraph separators, U+2028 and U+2029, are not in Unicode's control
        // category, so they are named here.
        const bool control = c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029;
        if (!bidi && !control)
            out.append(c);
    }
    return out;
}

} // namespace

// The result has one item, which holds a list with one asset (the package's address) and the
// metadata about the app. Adding a node to a dictionary or array hands it to that parent, so only
// root is freed at the end.
QByteArray installManifest(const QString &packageUrl, const QString &bundleIdentifier,
                           const QString &version, const QString &title)
{
    const auto text = [](const QString &value) {
        // The UTF-8 bytes are a temporary that lives until the call returns; plist_new_string
        // makes its own copy.
        return plist_new_string(value.toUtf8().constData());
    };
    plist_t asset = plist_new_dict();
    plist_dict_set_item(asset, "kind", plist_new_string("software-package"));
    plist_dict_set_item(asset, "url", text(packageUrl));
    plist_t assets = plist_new_array();
    plist_array_append_item(assets, asset);
    plist_t metadata = plist_new_dict();
    plist_dict_set_item(metadata, "bundle-identifier", text(bundleIdentifier));
    plist_dict_set_item(metadata, "bundle-version", text(version));
    plist_dict_set_item(metadata, "kind", plist_new_string("software"));
    // Only the title is cleaned of marks; the other texts go in as given.
    plist_dict_set_item(metadata, "title", text(plainTitle(title)));
    plist_t item = plist_new_dict();
    plist_dict_set_item(item, "assets", assets);
    plist_dict_set_item(item, "metadata", metadata);
    plist_t items = plist_new_array();
    plist_array_append_item(items, item);
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "items", items);
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // A deep copy, which has to come before the buffer goes back to libplist.
    QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    plist_free(root);
    return bytes;
}

} // namespace orvo::server
