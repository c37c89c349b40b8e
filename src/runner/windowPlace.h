#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace orvo::runner {

// Where the main window was when it last closed: its frame when not maximised, and whether it
// was maximised. Kept in a small settings file under the user's configuration folder.
struct WindowPlace
{
    QRect frame; // logical units, the frame of the normal (not maximised) window
    bool maximized = false;

    // <config folder>/orvo_store/window.ini (QStandardPaths::AppConfigLocation).
    static QString defaultFile();
    // The remembered place, or nothing when the file is missing or holds no usable frame.
    static std::optional<WindowPlace> load(const QString &file);
    // False when the file could not be written.
    bool save(const QString &file) const;
};

// `frame` moved and shrunk into `available` (logical units) so that, at this device pixel ratio,
// its device pixels stay inside the area's too: at a ratio of 1.5 a 1024 px high screen is
// 682.67 logical units high, reported as 683, and 683 units would be 1025 px.
QRect fitFrame(const QRect &frame, const QRect &available, qreal devicePixelRatio = 1.0);

// "1200x800" as a size; an invalid size for anything else or beyond 100 to 10000 units a side.
QSize parseSize(const QString &text);

} // namespace orvo::runner
