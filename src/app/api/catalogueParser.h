#pragma once

#include "core/result.h"
#include "util/args.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvo {

// Limits on what a catalogue server may claim; anything beyond is a broken or hostile answer.
inline constexpr qint64 kMaxCatalogueTotal = 1'000'000'000;
inline constexpr qint64 kMaxCataloguePage = 1'000'000'000;

// Turns one catalogue page as a server sends it (see docs/catalogue-protocol.md) into an
// AppList. The body is outside input: a page that is not a complete, well-typed page fails as a
// whole with a reason; a record that breaks a rule of its fields (util/recordCheck.h) is left
// out, its reason ("record 3: ciUrl is not an http or https address") appended to dropped, so no
// caller ever sees a record with a field missing and one bad build does not hide its channel.
Result<AppListPtr> parsePage(const QByteArray &body, QStringList *dropped = nullptr);

// The branch list of GET /api/v1/branches ({"branches": ["main", ...]}): each name a text that
// keeps a record's branch rule (util/recordCheck.h), hidden controls neutralised, empty names
// and repeats dropped, and no more than `limit` kept (a longer list is cut, not refused).
// Anything else fails with a reason.
Result<QStringList> parseBranches(const QByteArray &body, qsizetype limit);

// U+202A..U+202E and U+2066..U+2069: embeddings, overrides and isolates that reorder what a
// reader sees.
bool isBidiControl(char16_t c);
// U+200B..U+200D, U+2060 and U+FEFF: characters that take no room, so that two texts that
// differ look the same.
bool isZeroWidth(char16_t c);
// The text with every such control and zero-width character replaced by U+FFFD, so it shows
// where it was and acts on nothing. Line feeds and everything else stay.
QString neutraliseHidden(const QString &text);
// Why a record's downloadUrl cannot be used, or empty: only absolute http and https addresses.
QString downloadUrlProblem(const QString &url);

} // namespace orvo
