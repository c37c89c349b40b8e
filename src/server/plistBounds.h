#pragma once

#include <QByteArray>
#include <QString>

namespace orvo::server {

// How much of a property list the server lets libplist build. libplist walks a plist
// recursively and copies a binary plist's shared objects once per reference, so a few KiB can
// nest deep enough to overflow the stack or expand to gigabytes: a plist is measured before the
// library sees it, and one beyond any of these bounds is refused. A real Info.plist nests a
// handful of levels and holds a few hundred objects.
struct PlistLimits
{
    int maxDepth = 64;
    qint64 maxObjects = 50'000;           // every reference counts, shared or not
    qint64 maxExpandedBytes = 8 << 20;    // texts and data as the library would hold them
};

// Why bytes that claim to be a property list are beyond the limits (or are a binary plist whose
// structure does not hold together), or empty when libplist may parse them. A binary plist
// ("bplist00") is walked through its offset table, iteratively; anything else is scanned as XML
// tag by tag. Time and memory are bounded by the limits and the size of the bytes, never by
// what the bytes claim.
QString plistBoundsProblem(const QByteArray &bytes, const PlistLimits &limits = {});

} // namespace orvo::server
