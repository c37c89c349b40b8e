/*
 * Turns the facts of a build record into display text. localTime() parses a time and passes it
 * with its local offset to timeInZone(), which does the formatting. cardFactsSuffix() uses
 * humanSize() and, like versionWithBuild(), treats an empty text as an absent one.
 */
#include "util/buildFacts.h"

#include <QDateTime>
#include <QRegularExpression>
#include <array>
#include <cstdlib>

namespace orvo {

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static constexpr std::array<const char *, 4> kUnits{"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // The bound on unit stops at the last name, so 2048 TB stays "2048.0 TB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString localTime(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return iso;
    return timeInZone(time, time.toLocalTime().offsetFromUtc());
}

QString timeInZone(const QDateTime &time, int offsetSeconds)
{
    const QDateTime shown = time.toOffsetFromUtc(offsetSeconds);
    // The sign is written separately, so the magnitude is split: -12600 gives 210 minutes, shown
    // as UTC-03:30.
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1 (UTC%2%3:%4)")
        .arg(shown.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             offsetSeconds < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString shortCommit(const QString &commit)
{
    // A tag such as v1.2 fails the match and stays whole; a seven-digit hash needs no cut.
    static const QRegularExpression hash(QStringLiteral("^[0-9a-fA-F]{8,}$"));
    return hash.match(commit).hasMatch() ? commit.left(7) : commit;
}

QString versionWithBuild(const AppArguments &record)
{
    QString text = record.version.value_or(QString());
    if (record.buildNumber && !record.buildNumber->isEmpty())
        text += QStringLiteral(" (%1)").arg(*record.buildNumber);
    return text;
}

QString cardFactsSuffix(const AppArguments &record)
{
    QString suffix;
    if (record.branch && !record.branch->isEmpty())
        suffix += QStringLiteral(" · ") + *record.branch;
    // Tests presence, not value: a size of 0 still reads "0 B".
    if (record.size)
        suffix += QStringLiteral(" · ") + humanSize(*record.size);
    return suffix;
}

} // namespace orvo
