#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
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
    QString source;      // the metadata file, for messages (relative to the root once indexed)
    int tabIndex = -1;   // position of tab in the product-line table

    // Known for uploaded builds (docs/catalogue-protocol.md, "Optional record fields").
    QString buildNumber;
    QString branch;
    QString commit;
    QString ciUrl;
    QString sha256;      // of the package, hex
    QString minOs;       // minSdkVersion or MinimumOSVersion
    QString uploadedAt;  // ISO 8601 UTC
    QString title;       // the package's own label or display name
    QString identifier;  // the package's own name or bundle identifier
    qint64 size = -1;    // of the package; -1 unknown
    bool stored = false; // the package lives in the server's store, which owns it
    bool pinned = false; // never removed by retention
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
    // skip: metadata files (relative to the root) not to read, e.g. those already imported.
    static BuildFolder load(const QString &root, QStringList *problems,
                            const QSet<QString> &skip = {});
    // The catalogue of these builds (ids already given), for answering; root is canonical.
    static BuildFolder fromBuilds(const QString &root, std::vector<Build> builds);

    const QString &root() const { return m_root; } // canonical
    const std::vector<Build> &builds() const { return m_builds; }

    // The catalogue question: product line, environment ("" every one, "最新" the newest of
    // each), optional search text, page from 1, builds per page.
    Answer answer(const QString &tab, const QString &env, const std::optional<QString> &query,
                  qint64 page, int pageSize, const QString &branch = {}) const;

    // The file to send for a package path as it appears in a request (already split and
    // decoded), or none when it is no build's package or no longer lies inside the folder.
    std::optional<QString> packageFile(const QString &relativePath) const;
    // The build with this id, if any.
    const Build *byId(qint64 id) const;
    // The newest build of one product line and environment (of one branch, when given), if any.
    const Build *newest(const QString &tab, const QString &env, const QString &branch = {}) const;
    // The branches of the builds the unfiltered question (tab, env) lists, newest first, each
    // once and at most `limit`.
    QStringList branches(const QString &tab, const QString &env, qsizetype limit) const;
    // Newest first: createTime, then the later id.
    static bool newerFirst(const Build &a, const Build &b);

    // The record of a build as the protocol sends it; packages are linked below publicUrl.
    static QJsonObject record(const Build &build, const QUrl &publicUrl);
    // A build's package file name as its links end (the client saves under the last segment).
    static QString packageName(const Build &build);
    // The first text of the build that breaks its field's rule (util/recordCheck.h, the rules
    // every client reads a record by), as "minOs is longer than 256"; empty when none does.
    static QString recordProblem(const Build &build);

    static constexpr qint64 kMaxMetadataBytes = 1024 * 1024;

private:
    // The searchable texts of one product line, case-folded once at start and kept as UTF-8
    // (a match of valid UTF-8 bytes is a match of the characters), so that a search is one
    // memmem scan: version, build name, environment and notes of every build, newest first,
    // each text ended by a NUL so that no match spans two of them.
    struct SearchIndex
    {
        QByteArray text;
        std::vector<qsizetype> starts; // where each build's texts begin, plus the end
        std::vector<size_t> builds;    // positions in m_builds
    };
    void finish(); // ids, package files and search texts of m_builds, in order
    void index();
    // Positions in line.builds of the builds whose texts hold the folded UTF-8 needle.
    static std::vector<size_t> search(const SearchIndex &line, const QByteArray &needle);

    QString m_root;
    std::vector<Build> m_builds;
    std::vector<SearchIndex> m_lines;  // by product-line position
    QMap<QString, QString> m_packages; // relative path -> canonical file
    QHash<qint64, size_t> m_byId;      // id -> position in m_builds
};

// Whether a path lies inside a folder (both canonical).
bool insideFolder(const QString &folder, const QString &path);

// What the server tells clients about a file it sends.
struct FileFacts
{
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    quint64 inode = 0;
};

// Opens a file for reading only when it is a regular file whose real path lies inside the
// folder (checked again on the opened descriptor, so a link swapped in meanwhile is caught).
// The descriptor, or -1 with the reason in *problem.
int openInside(const QString &folder, const QString &path, FileFacts *facts, QString *problem);

} // namespace orvo::server
