#pragma once

#include <QString>
#include <array>
#include <string_view>

// What a build record's texts may be, for the server that stores a record and the program that
// reads one: one table, so that the server never keeps a record its own clients refuse.
namespace orvo {

enum class FieldKind
{
    Text,   // any text up to its length
    Url,    // an absolute http or https address
    Digest, // 64 hex digits (SHA-256)
};

// One field of a record. name: what an upload or a package calls it (a form field or a fact),
// key: its key in a catalogue record; maxLength in UTF-16 units, as Qt counts a text.
struct FieldRule
{
    std::string_view name;
    std::string_view key;
    qsizetype maxLength;
    FieldKind kind;
};

inline constexpr std::array<FieldRule, 20> kRecordFields{{
    {"tab", "tab", 64, FieldKind::Text},
    {"env", "env", 64, FieldKind::Text},
    {"packageName", "packageName", 1024, FieldKind::Text},
    {"downloadUrl", "downloadUrl", 4096, FieldKind::Url},
    {"notes", "updateInfo", 64 * 1024, FieldKind::Text},
    {"createTime", "createTime", 64, FieldKind::Text},
    {"bundleIdentifier", "bundleIdentifier", 1024, FieldKind::Text},
    {"buildName", "buildName", 1024, FieldKind::Text},
    {"packageType", "packageType", 1024, FieldKind::Text},
    {"version", "version", 1024, FieldKind::Text},
    {"groupName", "groupName", 1024, FieldKind::Text},
    {"buildNumber", "buildNumber", 1024, FieldKind::Text},
    {"branch", "branch", 1024, FieldKind::Text},
    {"commit", "commit", 1024, FieldKind::Text},
    {"ciUrl", "ciUrl", 4096, FieldKind::Url},
    {"sha256", "sha256", 64, FieldKind::Digest},
    {"minOs", "minOs", 256, FieldKind::Text},
    {"uploadedAt", "uploadedAt", 64, FieldKind::Text},
    {"title", "title", 1024, FieldKind::Text},
    {"identifier", "packageIdentifier", 1024, FieldKind::Text},
}};

// The links of a record ("links": build, package, latest, ...) are addresses of this size.
inline constexpr FieldRule kLinkRule{"link", "links", 4096, FieldKind::Url};

// The rule of a record key; nullptr for a key the table does not have.
constexpr const FieldRule *recordField(std::string_view key)
{
    for (const FieldRule &rule : kRecordFields)
        if (rule.key == key)
            return &rule;
    return nullptr;
}

// Whether key has its row; a plain answer, so that compile-time checks hold under UBSan too
// (which makes a pointer compared with null no constant expression).
constexpr bool hasRecordField(std::string_view key)
{
    for (const FieldRule &rule : kRecordFields)
        if (rule.key == key)
            return true;
    return false;
}

// Why value cannot be this field's, or empty: "is longer than 256", "is not an http or https
// address", "is not 64 hex digits". An empty text passes: whether a field may be absent is the
// caller's to say.
QString fieldProblem(const FieldRule &rule, const QString &value);

} // namespace orvo
