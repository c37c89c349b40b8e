#include "api/catalogueParser.h"

#include "util/recordCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>

namespace orvo {

namespace {

// JSON numbers arrive as doubles: integers beyond 2^53 cannot be told apart any more.
constexpr double kMaxExactInteger = 9007199254740992.0;

// How a text field is read: shown texts are cleaned of what would let a server make
// "kpa.exe" read as "exe.apk" or two different versions look alike; the short fields repeat on
// almost every record, so one shared copy serves them all.
enum TextUse : unsigned
{
    Plain = 0,
    Shown = 1,
    Repeated = 2,
};

struct TextField
{
    const char *name;
    OptText AppArguments::*member;
    unsigned kind;
};

constexpr std::array<TextField, 11> kTextFields{{
    {"tab", &AppArguments::tab, Shown | Repeated},
    {"env", &AppArguments::env, Shown | Repeated},
    {"packageName", &AppArguments::packageName, Shown | Repeated},
    {"downloadUrl", &AppArguments::downloadUrl, Plain},
    {"updateInfo", &AppArguments::updateInfo, Shown},
    {"createTime", &AppArguments::createTime, Shown},
    {"bundleIdentifier", &AppArguments::bundleIdentifier, Shown | Repeated},
    {"buildName", &AppArguments::buildName, Shown},
    {"packageType", &AppArguments::packageType, Shown | Repeated},
    {"version", &AppArguments::version, Shown},
    {"groupName", &AppArguments::groupName, Shown | Repeated},
}};

// The optional facts: absent or null is simply absent (an older server sends none); present,
// each must have its type and keep its rule (util/recordCheck.h), or the record is refused like
// for any other bad field.
struct OptionalField
{
    const char *name;
    OptText AppArguments::*member;
    unsigned kind;
};

constexpr std::array<OptionalField, 7> kOptionalFields{{
    {"buildNumber", &AppArguments::buildNumber, Shown},
    {"branch", &AppArguments::branch, Shown | Repeated},
    {"commit", &AppArguments::commit, Shown},
    {"ciUrl", &AppArguments::ciUrl, Plain},
    {"sha256", &AppArguments::sha256, Plain},
    {"minOs", &AppArguments::minOs, Shown},
    {"uploadedAt", &AppArguments::uploadedAt, Shown},
}};

// Every field read has its rule in the one table.
constexpr bool allHaveRules()
{
    for (const TextField &field : kTextFields)
        if (!hasRecordField(field.name))
            return false;
    for (const OptionalField &field : kOptionalFields)
        if (!hasRecordField(field.name))
            return false;
    return true;
}
static_assert(allHaveRules(), "a record field without its rule in util/recordCheck.h");

struct LinkField
{
    const char *name;
    OptText AppArguments::*member;
};

constexpr std::array<LinkField, 3> kLinkFields{{
    {"build", &AppArguments::buildLink},
    {"package", &AppArguments::packageLink},
    {"latest", &AppArguments::latestLink},
}};

// Longer texts are not worth a lookup, and a pool of bounded size cannot be flooded by a server
// that sends a new value on every record: once full, values are simply kept unshared.
constexpr qsizetype kMaxInternedLength = 64;
constexpr qsizetype kMaxInternedTexts = 4096;

QString intern(const QString &text)
{
    static QSet<QString> pool;
    if (text.size() > kMaxInternedLength)
        return text;
    const auto it = pool.constFind(text);
    if (it != pool.constEnd())
        return *it;
    if (pool.size() < kMaxInternedTexts)
        pool.insert(text);
    return text;
}

} // namespace

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isZeroWidth(char16_t c)
{
    return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

QString neutraliseHidden(const QString &text)
{
    const auto hidden = [](QChar c) {
        return isBidiControl(c.unicode()) || isZeroWidth(c.unicode());
    };
    const auto found = std::find_if(text.cbegin(), text.cend(), hidden);
    if (found == text.cend())
        return text; // the usual case: no copy
    QString out = text;
    for (QChar &c : out)
        if (hidden(c))
            c = QChar::ReplacementCharacter;
    return out;
}

QString downloadUrlProblem(const QString &url)
{
    // Tolerant, as the download manager and the QR code take it: a blank in a path is no
    // reason to refuse a page; the scheme is.
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("is not an http or https address");
    return {};
}

namespace {

const char *typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a text";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    case QJsonValue::Undefined:
        break;
    }
    return "missing";
}

// An integral JSON number within [min, max], or a reason why not.
std::optional<qint64> integer(const QJsonValue &value, double min, double max, QString *why)
{
    if (value.isUndefined()) {
        *why = QStringLiteral("is missing");
        return std::nullopt;
    }
    if (!value.isDouble()) {
        *why = QStringLiteral("is %1, not an integer").arg(QLatin1String(typeName(value)));
        return std::nullopt;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d) {
        *why = QStringLiteral("is not an integer");
        return std::nullopt;
    }
    if (d < min || d > max) {
        *why = QStringLiteral("is out of range (%1)").arg(d, 0, 'g', 17);
        return std::nullopt;
    }
    return qint64(d);
}

Result<AppArgumentsPtr> parseRecord(const QJsonValue &value, qsizetype index)
{
    const QString where = QStringLiteral("record %1").arg(index);
    if (!value.isObject())
        return Result<AppArgumentsPtr>::failure(
            QStringLiteral("%1 is %2, not an object").arg(where, QLatin1String(typeName(value))));
    const QJsonObject object = value.toObject();
    auto record = std::make_shared<AppArguments>();
    QString why;
    const auto id =
        integer(object.value(QLatin1String("id")), -kMaxExactInteger, kMaxExactInteger, &why);
    if (!id)
        return Result<AppArgumentsPtr>::failure(QStringLiteral("%1: id %2").arg(where, why));
    record->id = *id;
    for (const TextField &field : kTextFields) {
        const QLatin1String name(field.name);
        const QJsonValue v = object.value(name);
        if (!v.isString())
            return Result<AppArgumentsPtr>::failure(
                QStringLiteral("%1: %2 is %3, not a text")
                    .arg(where, name, QLatin1String(typeName(v))));
        QString text = v.toString();
        const QString problem = fieldProblem(*recordField(field.name), text);
        if (!problem.isEmpty())
            return Result<AppArgumentsPtr>::failure(
                QStringLiteral("%1: %2 %3").arg(where, name, problem));
        if (field.kind & Shown)
            text = neutraliseHidden(text);
        if (field.kind & Repeated)
            text = intern(text);
        (*record).*(field.member) = std::move(text);
    }
    for (const OptionalField &field : kOptionalFields) {
        const QLatin1String name(field.name);
        const QJsonValue v = object.value(name);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString())
            return Result<AppArgumentsPtr>::failure(
                QStringLiteral("%1: %2 is %3, not a text")
                    .arg(where, name, QLatin1String(typeName(v))));
        QString text = v.toString();
        const FieldRule &rule = *recordField(field.name);
        const QString problem = fieldProblem(rule, text);
        if (!problem.isEmpty())
            return Result<AppArgumentsPtr>::failure(
                QStringLiteral("%1: %2 %3").arg(where, name, problem));
        if (rule.kind == FieldKind::Digest)
            text = text.toLower();
        if (field.kind & Shown)
            text = neutraliseHidden(text);
        if (field.kind & Repeated)
            text = intern(text);
        (*record).*(field.member) = std::move(text);
    }
    const QJsonValue size = object.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull()) {
        const auto bytes = integer(size, 0, kMaxExactInteger, &why);
        if (!bytes)
            return Result<AppArgumentsPtr>::failure(QStringLiteral("%1: size %2").arg(where, why));
        record->size = *bytes;
    }
    const QJsonValue links = object.value(QLatin1String("links"));
    if (links.isObject()) {
        const QJsonObject linkObject = links.toObject();
        for (const LinkField &field : kLinkFields) {
            const QJsonValue v = linkObject.value(QLatin1String(field.name));
            if (v.isUndefined() || v.isNull())
                continue;
            const QString link = v.toString();
            if (!v.isString() || link.isEmpty() || !fieldProblem(kLinkRule, link).isEmpty())
                return Result<AppArgumentsPtr>::failure(
                    QStringLiteral("%1: links.%2 is not an http or https address")
                        .arg(where, QLatin1String(field.name)));
            (*record).*(field.member) = link;
        }
    } else if (!links.isUndefined() && !links.isNull()) {
        return Result<AppArgumentsPtr>::failure(QStringLiteral("%1: links is %2, not an object")
                                                    .arg(where, QLatin1String(typeName(links))));
    }
    // The address is handed to the download manager, the install link, the QR code and the
    // share text: a javascript: or file: address must not get that far.
    const QString urlProblem = downloadUrlProblem(*record->downloadUrl);
    if (!urlProblem.isEmpty())
        return Result<AppArgumentsPtr>::failure(
            QStringLiteral("%1: downloadUrl %2").arg(where, urlProblem));
    return Result<AppArgumentsPtr>::success(std::move(record));
}

// body as one JSON object, or why it is none ("malformed JSON at byte 3: …", "the page is not
// a JSON object").
Result<QJsonObject> jsonObject(const QByteArray &body, const char *what)
{
    using R = Result<QJsonObject>;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return R::failure(QStringLiteral("malformed JSON at byte %1: %2")
                              .arg(error.offset)
                              .arg(error.errorString()));
    if (!document.isObject())
        return R::failure(QLatin1String(what) + QStringLiteral(" is not a JSON object"));
    return R::success(document.object());
}

} // namespace

Result<QStringList> parseBranches(const QByteArray &body, qsizetype limit)
{
    // A branch the list names is one a record may hold.
    static const FieldRule &kBranchRule = *recordField("branch");
    using R = Result<QStringList>;
    const Result<QJsonObject> object = jsonObject(body, "the branch list");
    if (!object.ok())
        return R::failure(object.error());
    const QJsonValue value = object.value().value(QLatin1String("branches"));
    if (!value.isArray())
        return R::failure(
            QStringLiteral("branches is %1, not an array").arg(QLatin1String(typeName(value))));
    QStringList names;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size() && names.size() < limit; ++i) {
        const QJsonValue name = array.at(i);
        if (!name.isString())
            return R::failure(QStringLiteral("branch %1 is %2, not a text")
                                  .arg(i)
                                  .arg(QLatin1String(typeName(name))));
        const QString text = name.toString();
        if (text.size() > kBranchRule.maxLength)
            return R::failure(QStringLiteral("branch %1 is longer than %2 characters")
                                  .arg(i)
                                  .arg(kBranchRule.maxLength));
        const QString shown = neutraliseHidden(text);
        if (!shown.isEmpty() && !names.contains(shown))
            names.append(shown);
    }
    return R::success(std::move(names));
}

Result<AppListPtr> parsePage(const QByteArray &body, QStringList *dropped)
{
    using R = Result<AppListPtr>;
    const Result<QJsonObject> parsed = jsonObject(body, "the page");
    if (!parsed.ok())
        return R::failure(parsed.error());
    const QJsonObject object = parsed.value();

    auto page = std::make_shared<AppList>();
    QString why;
    const auto total =
        integer(object.value(QLatin1String("total")), 0, double(kMaxCatalogueTotal), &why);
    if (!total)
        return R::failure(QStringLiteral("total %1").arg(why));
    page->total = *total;
    const auto number =
        integer(object.value(QLatin1String("page")), 1, double(kMaxCataloguePage), &why);
    if (!number)
        return R::failure(QStringLiteral("page %1").arg(why));
    page->page = *number;

    const QJsonValue message = object.value(QLatin1String("message"));
    if (message.isString())
        page->message = message.toString();
    else if (!message.isUndefined() && !message.isNull())
        return R::failure(
            QStringLiteral("message is %1, not a text").arg(QLatin1String(typeName(message))));

    const QJsonValue list = object.value(QLatin1String("list"));
    if (!list.isArray())
        return R::failure(
            QStringLiteral("list is %1, not an array").arg(QLatin1String(typeName(list))));
    const QJsonArray records = list.toArray();
    // A page cannot hold more builds than the whole query has; a list trusting such a total
    // would stop asking too early or never.
    if (records.size() > page->total)
        return R::failure(QStringLiteral("list holds %1 records but total is %2")
                              .arg(records.size())
                              .arg(page->total));
    page->list.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        // One bad record costs only itself: the rest of its channel stays readable.
        auto record = parseRecord(records.at(i), i);
        if (record.ok())
            page->list.push_back(record.value());
        else if (dropped)
            dropped->append(record.error());
    }
    return R::success(std::move(page));
}

} // namespace orvo
