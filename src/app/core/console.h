#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Every console line of the app goes through here: one line each, flushed at once, so a
// tester reading the terminal sees the same order the app produced.
namespace orvo::console {

// A normal console line (standard output).
void line(const QString &text);
// An unhandled error (standard error).
void error(const QString &text);

// Collects every line written while it lives; lines still reach the terminal.
class Capture
{
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const { return m_lines; }
    QStringList errors() const { return m_errors; }
    void clear();

private:
    friend void line(const QString &);
    friend void error(const QString &);
    QStringList m_lines;
    QStringList m_errors;
    Capture *m_previous = nullptr;
};

} // namespace orvo::console
