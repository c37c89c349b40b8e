#pragma once

#include <QString>

namespace orvo {

// How much of a catalogue text a view lays out. Texts come from outside and may be megabytes
// long; laying one out whole freezes the window for seconds, while a card shows two lines of
// it and the detail screen a few screens. Limits are in UTF-16 code units.
inline constexpr qsizetype kLineTextLimit = 256;          // one-line texts: version, time, titles
inline constexpr qsizetype kCardNotesLimit = 8 * 1024;    // release notes on a card
inline constexpr qsizetype kDetailNotesLimit = 64 * 1024; // release notes on the detail screen

// The text itself when it fits, else its first `limit` code units (never half a surrogate
// pair), followed by "…" when `mark` is set.
inline QString textPrefix(const QString &text, qsizetype limit, bool mark = true)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    QString prefix = text.left(cut);
    if (mark)
        prefix += QChar(0x2026);
    return prefix;
}

} // namespace orvo
