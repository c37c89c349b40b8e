#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

namespace orvo::server {

// One build as its metadata file describes it (docs/catalogue-protocol.md, "Reference server").
struct Build
{
    qint64 id = 0;
    QString tab;
    QString env;
    QString version;
    QString buildName;
    QString createTime;
    QString updateInfo;
    QString groupName;
    QString bundleIdentifier;
    QString packageType;
    QString packagePath; // relative to the root, '/'-separated; empty when downloadUrl is set
    QString downloadUrl; // a package kept elsewhere
    QString source;      // the metadata file, for messages
};

// One page of answers, before it becomes JSON.
struct Answer
{
    qint64 total = 0;
    qint64 page = 1;
    std::optional<QString> message;
    std::vector<const Build *> list;
};

// The builds of one folder, read once. Packages are only ever served from the set of files
// that some build names, each one checked to lie inside the folder.
class BuildFolder
{
public:
    // Reads every "*.build.json" below root. A file that cannot be used is skipped, with the
    // reason appended to problems.
    static BuildFolder load(const QString &root, QStringList *problems);

    const QString &root() const { return m_root; } // canonical
    const std::vector<Build> &builds() const { return m_builds; }

    // The catalogue question: product line, environment ("" every one, "最新" the newest of
    // each), optional search text, page from 1, builds per page.
    Answer answer(const QString &tab, const QString &env, const std::optional<QString> &query,
                  qint64 page, int pageSize) const;

    // The file to send for a package path as it appears in a request (already split and
    // decoded), or none when it is no build's package or no longer lies inside the folder.
    std::optional<QString> packageFile(const QString &relativePath) const;

    // The record of a build as the protocol sends it; packages are linked below publicUrl.
    static QJsonObject record(const Build &build, const QUrl &publicUrl);

private:
    QString m_root;
    std::vector<Build> m_builds;
    QMap<QString, QString> m_packages; // relative path -> canonical file
};

// Whether a path lies inside a folder (both canonical).
bool insideFolder(const QString &folder, const QString &path);

} // namespace orvo::server
