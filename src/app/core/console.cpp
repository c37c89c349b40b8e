/*
 * Writes each text as UTF-8 plus a newline and flushes it, after copying it to the innermost live
 * Capture; captures nest, so an outer one misses the lines written while an inner one lives.
 */
#include "core/console.h"

#include <cstdio>

namespace orvo::console {

namespace {
Capture *g_capture = nullptr;

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

void line(const QString &text)
{
    if (g_capture)
        g_capture->m_lines.append(text);
    write(stdout, text);
}

void error(const QString &text)
{
    if (g_capture)
        g_capture->m_errors.append(text);
    write(stderr, text);
}

Capture::Capture() : m_previous(g_capture)
{
    g_capture = this;
}

Capture::~Capture()
{
    g_capture = m_previous;
}

void Capture::clear()
{
    m_lines.clear();
    m_errors.clear();
}

} // namespace orvo::console
