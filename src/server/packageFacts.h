#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvo::server {

// What a package says about itself.
struct PackageFacts
{
    QString kind;        // "apk" or "ipa"
    QString identifier;  // package name or CFBundleIdentifier
    QString version;     // versionName or CFBundleShortVersionString
    QString buildNumber; // versionCode or CFBundleVersion
    QString title;       // literal application label, CFBundleDisplayName or CFBundleName
    QString minOs;       // minSdkVersion or MinimumOSVersion
};

// The facts of an Android binary AndroidManifest.xml: package, versionName, versionCode,
// application label (only a literal; a resource reference gives none) and minSdkVersion.
// Every offset and count is bounded by the chunk it lies in; anything else is refused with
// the reason.
std::optional<PackageFacts> parseAndroidManifest(const QByteArray &bytes, QString *problem);

// The facts of an Info.plist, binary or XML.
std::optional<PackageFacts> parseInfoPlist(const QByteArray &bytes, QString *problem);

// Reads a package file: a ZIP with AndroidManifest.xml (an APK) or with
// Payload/<name>.app/Info.plist (an IPA). Not a ZIP, truncated, without either, with a
// manifest larger than kMaxManifestBytes once inflated (a ZIP bomb) or unreadable: none, with
// the reason.
std::optional<PackageFacts> inspectPackage(const QString &file, QString *problem);

constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;

// An over-the-air install manifest for an iOS package, as XML.
QByteArray installManifest(const QString &packageUrl, const QString &bundleIdentifier,
                           const QString &version, const QString &title);

} // namespace orvo::server
