/*
 * Remembers the main window's frame in an INI file, fits a frame into a screen area and parses a
 * size given as text. load() rejects a frame that is unusable in itself, while fitFrame() adapts
 * one to the screen at hand, so a remembered frame still needs fitting after loading.
 */
#include "windowPlace.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace orvo::runner {

namespace {

const QString kFrame = QStringLiteral("window/frame");
const QString kMaximized = QStringLiteral("window/maximized");

// Logical units of `length` whose device pixels stay within the device pixels of the area
// reported as `length` units: a reported length may have been rounded up.
int fittingLength(int length, qreal ratio)
{
    // At a whole ratio each unit is a whole number of pixels, so nothing was rounded.
    if (ratio <= 0 || std::floor(ratio) == ratio)
        return length;
    // The half unit undoes the largest possible rounding up: 683 at 1.5 gives floor(682.5 * 1.5) =
    // 1023 pixels, and 1023 / 1.5 = 682 units.
    const double pixels = std::floor((length - 0.5) * ratio);
    return std::max(0, int(std::floor(pixels / ratio)));
}

} // namespace

QString WindowPlace::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/window.ini");
}

std::optional<WindowPlace> WindowPlace::load(const QString &file)
{
    if (!QFileInfo::exists(file))
        return std::nullopt;
    const QSettings settings(file, QSettings::IniFormat);
    const QRect frame = settings.value(kFrame).toRect();
    // Bounded: a hand-edited file must not ask for a window of a million units.
    constexpr int kLargest = 100000;
    // A missing or unreadable value turns into a null rectangle, which is not valid either.
    if (!frame.isValid() || frame.width() > kLargest || frame.height() > kLargest ||
        std::abs(frame.x()) > kLargest || std::abs(frame.y()) > kLargest)
        return std::nullopt;
    return WindowPlace{frame, settings.value(kMaximized).toBool()};
}

bool WindowPlace::save(const QString &file) const
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(kFrame, frame);
    settings.setValue(kMaximized, maximized);
    // Writes now, so that the status below covers the write and not just the calls above.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QRect fitFrame(const QRect &frame, const QRect &available, qreal devicePixelRatio)
{
    if (available.isEmpty())
        return frame;
    const QSize area(fittingLength(available.width(), devicePixelRatio),
                     fittingLength(available.height(), devicePixelRatio));
    QRect r(frame.topLeft(), frame.size().boundedTo(area));
    // The size was bounded to the area first, so the upper limit is never below the lower one, as
    // std::clamp requires. In an area from 0 to 1000, a frame 400 wide at 900 moves to 600.
    r.moveLeft(std::clamp(r.left(), available.left(), available.left() + area.width() - r.width()));
    r.moveTop(std::clamp(r.top(), available.top(), available.top() + area.height() - r.height()));
    return r;
}

QSize parseSize(const QString &text)
{
    const QStringList parts = text.trimmed().toLower().split(QLatin1Char('x'));
    // Exactly one separator: "1200" and "1x2x3" both fail here.
    if (parts.size() != 2)
        return {};
    bool okWidth = false;
    bool okHeight = false;
    const int width = parts[0].toInt(&okWidth);
    const int height = parts[1].toInt(&okHeight);
    const auto usable = [](int n) { return n >= 100 && n <= 10000; };
    if (!okWidth || !okHeight || !usable(width) || !usable(height))
        return {};
    return {width, height};
}

} // namespace orvo::runner
