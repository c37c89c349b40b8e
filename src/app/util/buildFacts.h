#pragma once

#include "util/args.h"

#include <QDateTime>
#include <QString>

namespace orvo {

// How the optional facts of a build read on screen. Each returns an empty text when the
// record does not have the fact, so an older server's records show nothing new.

// Bytes in binary units with one decimal: "512 B", "1.5 KB", "45.2 MB", "1.2 GB".
QString humanSize(qint64 bytes);
// An ISO 8601 time (UTC) in the computer's local time, with the zone it is in:
// "2024-05-06 17:30 (UTC+08:00)"; a text that is no such time is shown as it came.
QString localTime(const QString &iso);
// The same instant in the zone `offsetSeconds` east of UTC (the local zone's offset at that
// instant, for localTime).
QString timeInZone(const QDateTime &time, int offsetSeconds);
// A commit as a short name: the first 7 digits of a hex hash, else the text itself.
QString shortCommit(const QString &commit);
// The version that tells a build from its neighbours: "11.4.0 (3202)" when the record has a
// build number, the bare version when it has none.
QString versionWithBuild(const AppArguments &record);
// What the card adds to its time line: " · <branch> · <size>", for the facts it has.
QString cardFactsSuffix(const AppArguments &record);

} // namespace orvo
