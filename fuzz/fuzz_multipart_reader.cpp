// libFuzzer target: the server's multipart/form-data reader. The input's first line is the
// Content-Type, the rest the body. The body is read whole, byte by byte and in uneven pieces;
// all three must see the same parts with the same bytes and end the same way, as a real
// upload arrives in pieces of any size.
#include "multipartReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using orvo::server::MultipartReader;

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Record : MultipartReader::Sink
{
    QByteArray events;
    bool partBegins(const QByteArray &name, const QByteArray &fileName) override
    {
        require(name.size() <= MultipartReader::kMaxHeadBytes);
        require(fileName.size() <= MultipartReader::kMaxHeadBytes);
        events += "\npart " + name.toHex() + ' ' + fileName.toHex() + '\n';
        // A part named "stop" says no, as the server does to a second file.
        return name != "stop";
    }
    bool partData(const char *data, size_t size) override
    {
        require(size > 0);
        events.append(data, qsizetype(size));
        return true;
    }
};

QByteArray read(const QByteArray &boundary, const char *body, size_t size, size_t piece)
{
    Record record;
    MultipartReader reader(boundary, &record);
    size_t step = piece;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(step, size - at);
        const auto before = reader.status();
        const auto status = reader.feed(body + at, n);
        require(before == MultipartReader::Status::Reading || status == before);
        at += n;
        step = step * 7 % 61 + 1; // uneven pieces
    }
    return record.events + "\nend " + QByteArray::number(int(reader.status()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const auto *line = static_cast<const char *>(std::memchr(text, '\n', size));
    if (!line)
        return 0;
    const QByteArray type(text, qsizetype(line - text));
    const QByteArray boundary = MultipartReader::boundaryOf(type);
    if (boundary.isEmpty())
        return 0;
    require(boundary.size() <= 70 && !boundary.contains('\r') && !boundary.contains('\n'));
    const char *body = line + 1;
    const size_t bodySize = size - size_t(body - text);
    const QByteArray whole = read(boundary, body, bodySize, bodySize + 1);
    require(read(boundary, body, bodySize, 1) == whole);
    require(read(boundary, body, bodySize, 5) == whole);
    return 0;
}
