#pragma once

#include <QByteArray>
#include <cstddef>

namespace orvo::server {

// A multipart/form-data body read as it streams in, in pieces of any size. The content of a
// part goes to the sink straight from the piece it arrived in (no copy, no per-byte loop: the
// delimiter is found with memchr, as its only CR is its first byte); only the parts' heads and
// a delimiter cut between two pieces are kept, each bounded.
class MultipartReader
{
public:
    class Sink
    {
    public:
        virtual ~Sink() = default;
        // A part begins; false stops reading (the sink has its reason).
        virtual bool partBegins(const QByteArray &name, const QByteArray &fileName) = 0;
        // The next bytes of the current part; false stops reading.
        virtual bool partData(const char *data, size_t size) = 0;
    };

    enum class Status
    {
        Reading,   // more is expected
        Done,      // the closing delimiter was read; anything after it is ignored
        Malformed, // not a multipart body (or one that breaks a bound)
        Stopped,   // the sink said no
    };

    // The boundary of a Content-Type value ("multipart/form-data; boundary=..."), quoted or
    // not, 1 to 70 of the characters a boundary may hold; empty when there is none.
    static QByteArray boundaryOf(const QByteArray &contentType);

    MultipartReader(const QByteArray &boundary, Sink *sink);

    Status feed(const char *data, size_t size);
    Status status() const { return m_status; }

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;     // one part's header fields
    static constexpr qsizetype kMaxPreambleBytes = 16 * 1024; // before the first delimiter

private:
    enum class State
    {
        Preamble,
        AfterDelimiter,
        Padding,
        Head,
        Content,
    };

    size_t content(const char *data, size_t size);
    size_t afterDelimiter(const char *data, size_t size);
    bool headDone();
    bool emit(const char *data, size_t size);

    QByteArray m_delimiter; // CRLF "--" boundary
    Sink *m_sink;
    State m_state = State::Preamble;
    Status m_status = Status::Reading;
    QByteArray m_kept; // the head so far, or the start of a delimiter cut between pieces
    qsizetype m_preamble = 0;
    qsizetype m_padding = 0;
};

} // namespace orvo::server
