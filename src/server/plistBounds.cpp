#include "plistBounds.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstring>
#include <vector>

namespace orvo::server {

namespace {

// What one object costs the library beyond its texts and data: its node, its place in the
// parent's list or table, its key. A rough figure, only to weigh many small objects.
constexpr qint64 kNodeCost = 64;

// Charges objects and bytes against the limits; the first bound passed is the reason.
struct Budget
{
    explicit Budget(const PlistLimits &bounds) : limits(bounds) {}

    const PlistLimits &limits;
    qint64 objects = 0;
    qint64 bytes = 0;
    QString problem;

    bool charge(qint64 payload)
    {
        ++objects;
        bytes += kNodeCost + payload;
        if (objects > limits.maxObjects)
            problem = QStringLiteral("Info.plist holds more than %1 objects").arg(limits.maxObjects);
        else if (bytes > limits.maxExpandedBytes)
            problem = QStringLiteral("Info.plist would expand to more than %1 bytes")
                          .arg(limits.maxExpandedBytes);
        return problem.isEmpty();
    }
    bool deeper(qsizetype depth)
    {
        if (depth > limits.maxDepth)
            problem = QStringLiteral("Info.plist nests deeper than %1 levels").arg(limits.maxDepth);
        return problem.isEmpty();
    }
};

// The XML form, tag by tag. It errs only on the side of counting too much: a tag's end is the
// first '>' (a quoted one in an attribute ends it early, so what follows counts as more tags),
// and every end tag must close the element open, so no text can lower the depth it counts.
QString xmlProblem(QByteArrayView text, const PlistLimits &limits)
{
    Budget budget(limits);
    std::vector<QByteArrayView> open; // the names of the open elements, at most maxDepth
    const auto find = [&](qsizetype from, QByteArrayView what) { return text.indexOf(what, from); };
    for (qsizetype at = find(0, "<"); at >= 0; at = find(at, "<")) {
        const QByteArrayView rest = text.sliced(at);
        const auto skipPast = [&](QByteArrayView end, qsizetype from) {
            const qsizetype found = find(at + from, end);
            return found < 0 ? found : found + end.size();
        };
        qsizetype next = -1;
        if (rest.startsWith("<!--")) {
            next = skipPast("-->", 4);
        } else if (rest.startsWith("<![CDATA[")) {
            next = skipPast("]]>", 9);
        } else if (rest.startsWith("<?")) {
            next = skipPast("?>", 2);
        } else if (rest.startsWith("<!")) {
            next = skipPast(">", 2);
            // An internal subset declares entities, whose expansion nothing here would count.
            if (next >= 0 && text.sliced(at, next - at).contains('['))
                return QStringLiteral("Info.plist declares entities of its own");
        } else {
            const qsizetype end = find(at + 1, ">");
            if (end < 0)
                return QStringLiteral("Info.plist has a tag without its end");
            QByteArrayView tag = text.sliced(at + 1, end - at - 1);
            next = end + 1;
            if (tag.startsWith('/')) {
                const QByteArrayView name = tag.sliced(1).trimmed();
                if (open.empty() || open.back() != name)
                    return QStringLiteral("Info.plist closes an element that is not open");
                open.pop_back();
            } else {
                const bool empty = tag.endsWith('/');
                qsizetype length = 0;
                while (length < tag.size() && !std::strchr(" \t\r\n/", tag[length]))
                    ++length;
                if (!budget.charge(0))
                    return budget.problem;
                if (!empty) {
                    open.push_back(tag.first(length));
                    if (!budget.deeper(qsizetype(open.size())))
                        return budget.problem;
                }
            }
        }
        if (next < 0)
            return QStringLiteral("Info.plist has a comment or declaration without its end");
        at = next;
    }
    // Texts are at most what the file holds.
    if (budget.bytes + text.size() > limits.maxExpandedBytes)
        return QStringLiteral("Info.plist would expand to more than %1 bytes")
            .arg(limits.maxExpandedBytes);
    return {};
}

// The binary form: a header, the objects, a table of their offsets and a trailer that gives
// the sizes of offsets and references, the object count, the top object and where the table
// starts. Every object is read through the table, every read checked against the part of the
// file it must lie in.
class BinaryPlist
{
public:
    explicit BinaryPlist(QByteArrayView bytes) : m_bytes(bytes) {}

    QString problem(const PlistLimits &limits)
    {
        const qsizetype size = m_bytes.size();
        if (size < 8 + 32)
            return damaged("it is shorter than its header and trailer");
        const qsizetype trailer = size - 32;
        m_offsetSize = int(quint8(m_bytes[trailer + 6]));
        m_refSize = int(quint8(m_bytes[trailer + 7]));
        const quint64 count = number(trailer + 8, 8);
        const quint64 top = number(trailer + 16, 8);
        const quint64 table = number(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return damaged("its offset or reference size is not 1 to 8 bytes");
        // The table lies between the objects and the trailer, one entry per object.
        if (table < 8 || table > quint64(trailer) || count == 0 ||
            count > (quint64(trailer) - table) / quint64(m_offsetSize) || top >= count)
            return damaged("its offset table does not fit");
        m_count = count;
        m_table = qsizetype(table);

        Budget budget(limits);
        // Depth first, one frame per open container; every reference is charged, so shared
        // objects cost what the library's copies of them would, and a container met again on
        // its own path is a cycle.
        struct Frame
        {
            quint64 object;
            qsizetype refs; // where its references start
            quint64 left;   // references not yet followed
        };
        std::vector<Frame> path;
        std::vector<bool> onPath(size_t(m_count), false);
        quint64 next = top;
        for (;;) {
            if (onPath[size_t(next)])
                return QStringLiteral("Info.plist contains itself (a cycle of references)");
            Object object;
            if (!read(next, &object))
                return damaged("an object lies outside its part of the file");
            if (!budget.charge(object.payload))
                return budget.problem;
            if (object.references > 0) {
                path.push_back({next, object.refs, object.references});
                onPath[size_t(next)] = true;
                if (!budget.deeper(qsizetype(path.size())))
                    return budget.problem;
            }
            // The next reference to follow, closing the containers that have none left.
            while (!path.empty() && path.back().left == 0) {
                onPath[size_t(path.back().object)] = false;
                path.pop_back();
            }
            if (path.empty())
                return {};
            Frame &frame = path.back();
            next = number(frame.refs, m_refSize);
            frame.refs += m_refSize;
            --frame.left;
            if (next >= m_count)
                return damaged("a reference names no object");
        }
    }

private:
    struct Object
    {
        qint64 payload = 0;      // bytes of text or data
        quint64 references = 0;  // of a container: its entries (a dictionary's keys and values)
        qsizetype refs = 0;      // where they start
    };

    static QString damaged(const char *why)
    {
        return QStringLiteral("Info.plist is a damaged binary plist: %1").arg(QLatin1String(why));
    }

    // A big-endian unsigned number of size bytes at offset; the caller has checked the range.
    quint64 number(qsizetype at, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | quint8(m_bytes[at + i]);
        return value;
    }

    bool inObjects(qsizetype at, quint64 length) const
    {
        return at >= 8 && at <= m_table && length <= quint64(m_table - at);
    }

    bool read(quint64 index, Object *object) const
    {
        const qsizetype entry = m_table + qsizetype(index) * m_offsetSize;
        const quint64 offset = number(entry, m_offsetSize);
        if (offset < 8 || offset >= quint64(m_table))
            return false;
        qsizetype at = qsizetype(offset);
        const quint8 marker = quint8(m_bytes[at]);
        ++at;
        const int type = marker >> 4;
        quint64 length = marker & 0x0f;
        // Texts, data and containers give a length of 15 or more as an integer object after
        // the marker.
        const bool sized = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 ||
                           type == 0xa || type == 0xc || type == 0xd;
        if (sized && length == 0x0f) {
            if (!inObjects(at, 1))
                return false;
            const quint8 intMarker = quint8(m_bytes[at]);
            const int width = 1 << (intMarker & 0x0f);
            if ((intMarker >> 4) != 0x1 || width > 8 || !inObjects(at + 1, quint64(width)))
                return false;
            length = number(at + 1, width);
            at += 1 + width;
        }
        switch (type) {
        case 0x4: // data
        case 0x5: // ASCII text
        case 0x7: // UTF-8 text
            object->payload = qint64(std::min<quint64>(length, quint64(m_table)));
            return inObjects(at, length);
        case 0x6: // UTF-16 text: up to three bytes of UTF-8 per unit
            if (length > quint64(m_table))
                return false;
            object->payload = qint64(length) * 3;
            return inObjects(at, length * 2);
        case 0xa: // array
        case 0xc: // set
        case 0xd: // dictionary: the keys' references, then the values'
        {
            const quint64 entries = type == 0xd ? length * 2 : length;
            if (length > quint64(m_table) || !inObjects(at, entries * quint64(m_refSize)))
                return false;
            object->references = entries;
            object->refs = at;
            return true;
        }
        default: // integers, reals, dates, booleans, identifiers: fixed and small
            return true;
        }
    }

    QByteArrayView m_bytes;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    qsizetype m_table = 0;
};

} // namespace

QString plistBoundsProblem(const QByteArray &bytes, const PlistLimits &limits)
{
    if (bytes.startsWith("bplist00"))
        return BinaryPlist(bytes).problem(limits);
    return xmlProblem(bytes, limits);
}

} // namespace orvo::server
