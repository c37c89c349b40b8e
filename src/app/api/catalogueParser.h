#pragma once

#include "core/result.h"
#include "util/args.h"

#include <QByteArray>

namespace orvo {

// Limits on what a catalogue server may claim; anything beyond is a broken or hostile answer.
inline constexpr qint64 kMaxCatalogueTotal = 1'000'000'000;
inline constexpr qint64 kMaxCataloguePage = 1'000'000'000;

// Turns one catalogue page as a server sends it (see docs/catalogue-protocol.md) into an
// AppList. The body is outside input: anything that is not a complete, well-typed page fails
// as a whole with a reason, so no caller ever sees half a page or a record with a field missing.
Result<AppListPtr> parsePage(const QByteArray &body);

} // namespace orvo
