#pragma once

#include <QString>

// Is a downloaded file the package it claims to be? Read from the ZIP central directory only
// (bounded), so an HTML error page saved under the package's name, a truncated download or a
// ZIP of something else never reaches an install tool.
namespace orvo {

enum class PackageKind
{
    Unknown,
    Apk, // a ZIP with an AndroidManifest.xml entry
    Ipa, // a ZIP with a Payload/ folder
};

struct PackageCheck
{
    bool ok = false;
    QString reason; // why not, a short Chinese sentence
};

namespace packageCheck {

// Largest central directory read (far above any real package's).
constexpr qint64 kMaxDirectoryBytes = 64 * 1024 * 1024;

// The kind a package file name or URL path names by its extension.
PackageKind kindOfName(const QString &name);
// The kind of a build: its URL's file extension, else its platform group ("android"/"ios").
PackageKind kindOfBuild(const QString &downloadUrl, const QString &groupName);

// Checks the file at `path` is a ZIP archive holding what `kind` needs.
PackageCheck check(const QString &path, PackageKind kind);

} // namespace packageCheck
} // namespace orvo
