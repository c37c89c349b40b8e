#include "multipartReader.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <utility>

namespace orvo::server {

namespace {

constexpr qsizetype kMaxBoundary = 70;
constexpr qsizetype kMaxPadding = 64; // blanks after a delimiter, before its CRLF

bool boundaryChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("'()+_,-./:=? ", c) != nullptr;
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(QByteArray text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The parameters of a header value after its first item: key=value or key="value" (with
// backslash escapes), separated by ';'. Good is false when the text breaks that form.
struct Parameters
{
    QByteArray first;
    QList<std::pair<QByteArray, QByteArray>> items;
    bool good = true;
};

Parameters parameters(const QByteArray &value)
{
    Parameters out;
    qsizetype at = value.indexOf(';');
    out.first = trimmed(value.left(at < 0 ? value.size() : at)).toLower();
    while (at >= 0 && at < value.size()) {
        ++at; // the ';'
        while (at < value.size() && blank(value[at]))
            ++at;
        if (at == value.size())
            break;
        const qsizetype equals = value.indexOf('=', at);
        if (equals < 0) {
            out.good = false;
            return out;
        }
        const QByteArray key = trimmed(value.mid(at, equals - at)).toLower();
        at = equals + 1;
        while (at < value.size() && blank(value[at]))
            ++at;
        QByteArray item;
        if (at < value.size() && value[at] == '"') {
            ++at;
            bool closed = false;
            while (at < value.size()) {
                char c = value[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && at < value.size())
                    c = value[at++];
                item.append(c);
            }
            if (!closed) {
                out.good = false;
                return out;
            }
            while (at < value.size() && blank(value[at]))
                ++at;
            if (at < value.size() && value[at] != ';') {
                out.good = false;
                return out;
            }
        } else {
            const qsizetype end = value.indexOf(';', at);
            item = trimmed(value.mid(at, (end < 0 ? value.size() : end) - at));
            at = end < 0 ? value.size() : end;
        }
        if (key.isEmpty()) {
            out.good = false;
            return out;
        }
        out.items.append({key, item});
        if (at < value.size() && value[at] != ';') {
            out.good = false;
            return out;
        }
    }
    return out;
}

} // namespace

QByteArray MultipartReader::boundaryOf(const QByteArray &contentType)
{
    const Parameters found = parameters(contentType);
    if (!found.good || found.first != "multipart/form-data")
        return {};
    for (const auto &[key, value] : found.items) {
        if (key != "boundary")
            continue;
        // A boundary does not end with a blank, and holds neither CR nor LF: the scanner
        // relies on the delimiter's only CR being its first byte.
        if (value.isEmpty() || value.size() > kMaxBoundary || value.endsWith(' ') ||
            !std::all_of(value.begin(), value.end(), boundaryChar))
            return {};
        return value;
    }
    return {};
}

MultipartReader::MultipartReader(const QByteArray &boundary, Sink *sink)
    : m_delimiter("\r\n--" + boundary), m_sink(sink)
{
    // The first delimiter may open the body: as if a CRLF came before it.
    m_kept = "\r\n";
    if (boundary.isEmpty())
        m_status = Status::Malformed;
}

MultipartReader::Status MultipartReader::feed(const char *data, size_t size)
{
    while (size > 0 && m_status == Status::Reading) {
        size_t used = 0;
        switch (m_state) {
        case State::Preamble:
        case State::Content:
            used = content(data, size);
            break;
        case State::Head: {
            const qsizetype old = m_kept.size();
            const size_t take = std::min(size, size_t(kMaxHeadBytes + 4 - old));
            m_kept.append(data, qsizetype(take));
            const qsizetype end = m_kept.indexOf("\r\n\r\n", std::max<qsizetype>(0, old - 3));
            if (end < 0) {
                if (m_kept.size() >= kMaxHeadBytes + 4)
                    m_status = Status::Malformed;
                used = take;
                break;
            }
            used = take - size_t(m_kept.size() - (end + 4));
            m_kept.truncate(end);
            if (headDone()) {
                m_kept.clear();
                m_state = State::Content;
            }
            break;
        }
        case State::AfterDelimiter:
        case State::Padding:
            used = afterDelimiter(data, size);
            break;
        }
        data += used;
        size -= used;
    }
    return m_status;
}

// Content (or the preamble) up to the next delimiter; returns the bytes used.
size_t MultipartReader::content(const char *data, size_t size)
{
    const size_t whole = size_t(m_delimiter.size());
    const char *delimiter = m_delimiter.constData();
    if (!m_kept.isEmpty()) {
        // The last piece ended in what may begin a delimiter: does this one go on with it?
        const size_t kept = size_t(m_kept.size());
        const size_t wanted = std::min(size, whole - kept);
        size_t same = 0;
        while (same < wanted && data[same] == delimiter[kept + same])
            ++same;
        if (same == whole - kept) {
            m_kept.clear();
            m_state = State::AfterDelimiter;
            m_padding = 0;
            return same;
        }
        if (same == size) { // still only a start
            m_kept.append(data, qsizetype(size));
            return size;
        }
        // Not a delimiter: all of it is content. None of these bytes can begin another, as
        // the only CR of a delimiter is its first byte.
        const QByteArray bytes = std::exchange(m_kept, QByteArray());
        if (!emit(bytes.constData(), size_t(bytes.size())))
            return 0;
    }
    size_t look = 0;
    while (look < size) {
        const auto *cr = static_cast<const char *>(std::memchr(data + look, '\r', size - look));
        if (!cr)
            break;
        const size_t at = size_t(cr - data);
        const size_t left = size - at;
        if (left >= whole) {
            // The CR of a delimiter is followed by LF: most CRs in a package fail that at once.
            if (cr[1] == '\n' && std::memcmp(cr, delimiter, whole) == 0) {
                if (!emit(data, at))
                    return 0;
                m_state = State::AfterDelimiter;
                m_padding = 0;
                return at + whole;
            }
        } else if (std::memcmp(cr, delimiter, left) == 0) {
            if (!emit(data, at))
                return 0;
            m_kept = QByteArray(cr, qsizetype(left));
            return size;
        }
        look = at + 1;
    }
    if (!emit(data, size))
        return 0;
    return size;
}

// After a delimiter: "--" closes the body; blanks and a CRLF begin a part's head.
size_t MultipartReader::afterDelimiter(const char *data, size_t size)
{
    size_t used = 0;
    while (used < size && m_status == Status::Reading) {
        const char c = data[used++];
        if (!m_kept.isEmpty()) { // a '-' or a CR before this byte
            const char before = m_kept.front();
            m_kept.clear();
            if (before == '-' && c == '-') {
                m_status = Status::Done;
            } else if (before == '\r' && c == '\n') {
                m_state = State::Head;
                m_kept = "\r\n"; // the head ends at the first empty line
                return used;
            } else {
                m_status = Status::Malformed;
            }
        } else if (c == '-' && m_state == State::AfterDelimiter) {
            m_kept = "-";
        } else if (c == '\r') {
            m_kept = "\r";
        } else if (blank(c) && ++m_padding <= kMaxPadding) {
            m_state = State::Padding;
        } else {
            m_status = Status::Malformed;
        }
    }
    return used;
}

// The head of a part is whole in m_kept (its lines after the leading CRLF): its
// Content-Disposition names it. False when the reading stops.
bool MultipartReader::headDone()
{
    QByteArray name;
    QByteArray fileName;
    bool named = false;
    const QList<QByteArray> lines = m_kept.mid(2).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r') && i + 1 < lines.size()) {
            m_status = Status::Malformed; // a bare LF
            return false;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.contains('\r')) {
            m_status = Status::Malformed;
            return false;
        }
        if (trimmed(line.left(colon)).toLower() != "content-disposition" || named)
            continue;
        const Parameters found = parameters(line.mid(colon + 1));
        if (!found.good || found.first != "form-data") {
            m_status = Status::Malformed;
            return false;
        }
        for (const auto &[key, value] : found.items) {
            if (key == "name" && !named) {
                name = value;
                named = true;
            } else if (key == "filename" && fileName.isEmpty()) {
                fileName = value;
            }
        }
        if (!named) {
            m_status = Status::Malformed;
            return false;
        }
    }
    if (!named) {
        m_status = Status::Malformed;
        return false;
    }
    if (!m_sink->partBegins(name, fileName)) {
        m_status = Status::Stopped;
        return false;
    }
    return true;
}

bool MultipartReader::emit(const char *data, size_t size)
{
    if (m_state == State::Preamble) {
        m_preamble += qsizetype(size);
        if (m_preamble > kMaxPreambleBytes) {
            m_status = Status::Malformed;
            return false;
        }
        return true;
    }
    if (size == 0 || m_sink->partData(data, size))
        return true;
    m_status = Status::Stopped;
    return false;
}

} // namespace orvo::server
