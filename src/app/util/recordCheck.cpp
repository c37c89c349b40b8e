/*
 * Checks one text against its field's rule and returns the reason it fails, or an empty string.
 */
#include "util/recordCheck.h"

#include "api/catalogueParser.h"

#include <QRegularExpression>

namespace orvo {

QString fieldProblem(const FieldRule &rule, const QString &value)
{
    // For sha256 this limit of 64 also refuses 64 digits plus a newline, which the pattern's $
    // alone would let through.
    if (value.size() > rule.maxLength)
        return QStringLiteral("is longer than %1").arg(rule.maxLength);
    if (value.isEmpty())
        return {};
    switch (rule.kind) {
    case FieldKind::Text:
        return {};
    case FieldKind::Url:
        return downloadUrlProblem(value);
    case FieldKind::Digest: {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        return hex.match(value).hasMatch() ? QString() : QStringLiteral("is not 64 hex digits");
    }
    }
    return {};
}

} // namespace orvo
