#include "buildFolder.h"

#include "util/var.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <set>

namespace orvo::server {

namespace {

constexpr qint64 kMaxMetadataBytes = 1024 * 1024;

bool knownTab(const QString &tab)
{
    const auto &bars = buttonBars();
    return std::any_of(bars.begin(), bars.end(), [&](const ButtonBar &b) { return b.tab == tab; });
}

// The environments a build can belong to: every tab label but "最新", which is a view.
bool buildEnvironment(const QString &env)
{
    const auto index = homeTabIndex(env);
    return index && *index > 0;
}

QString encodePath(const QString &relative)
{
    QStringList parts;
    for (const QString &part : relative.split(QLatin1Char('/')))
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    return parts.join(QLatin1Char('/'));
}

bool matches(const Build &build, const QString &query)
{
    for (const QString *field : {&build.version, &build.buildName, &build.env, &build.updateInfo}) {
        if (field->contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Reads one metadata file; fills problem instead when it cannot be used.
std::optional<Build> readBuild(const QString &root, const QString &file, QString *problem)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *problem = in.errorString();
        return std::nullopt;
    }
    if (in.size() > kMaxMetadataBytes) {
        *problem = QStringLiteral("larger than %1 bytes").arg(kMaxMetadataBytes);
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *problem = error.error != QJsonParseError::NoError ? error.errorString()
                                                           : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    std::optional<QString> missing;
    const auto text = [&](const char *name, const QString &fallback, bool required) -> QString {
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
        if ((required || !value.isUndefined()) && !missing)
            missing = QLatin1String(name);
        return fallback;
    };

    Build build;
    build.source = file;
    build.tab = text("tab", {}, true);
    build.env = text("env", {}, true);
    build.version = text("version", {}, true);
    build.createTime = text("createTime", {}, true);
    build.buildName = text("buildName", build.version, false);
    build.groupName = text("groupName", QStringLiteral("android"), false);
    build.bundleIdentifier = text("bundleIdentifier", build.tab, false);
    build.packageType = text("packageType", build.tab, false);
    const QJsonValue notes = object.value(QLatin1String("updateInfo"));
    if (notes.isString())
        build.updateInfo = notes.toString();
    else if (!notes.isUndefined() && !missing)
        missing = QStringLiteral("updateInfo");
    if (missing) {
        *problem = QStringLiteral("\"%1\" must be a non-empty text").arg(*missing);
        return std::nullopt;
    }
    if (!knownTab(build.tab)) {
        *problem = QStringLiteral("product line \"%1\" is not one of tarn, mirel, pellow, quorra, "
                                  "vantel")
                       .arg(build.tab);
        return std::nullopt;
    }
    if (!buildEnvironment(build.env)) {
        *problem = QStringLiteral("environment \"%1\" is not one of RC, Feature, Test, Public, Dev")
                       .arg(build.env);
        return std::nullopt;
    }

    const QJsonValue package = object.value(QLatin1String("package"));
    const QJsonValue url = object.value(QLatin1String("downloadUrl"));
    if (package.isString() == url.isString()) {
        *problem = QStringLiteral("needs exactly one of \"package\" and \"downloadUrl\"");
        return std::nullopt;
    }
    if (url.isString()) {
        const QUrl link(url.toString(), QUrl::StrictMode);
        if (!link.isValid() || link.isRelative()) {
            *problem = QStringLiteral("\"downloadUrl\" is not an absolute URL");
            return std::nullopt;
        }
        build.downloadUrl = url.toString();
        return build;
    }
    const QString name = package.toString();
    if (name.isEmpty() || QDir::isAbsolutePath(name)) {
        *problem = QStringLiteral("\"package\" must be a path relative to the metadata file");
        return std::nullopt;
    }
    const QFileInfo target(QFileInfo(file).absoluteDir(), name);
    const QString canonical = target.canonicalFilePath(); // follows symbolic links
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) {
        *problem = QStringLiteral("package \"%1\" is not a file").arg(name);
        return std::nullopt;
    }
    if (!insideFolder(root, canonical)) {
        *problem = QStringLiteral("package \"%1\" lies outside the folder").arg(name);
        return std::nullopt;
    }
    build.packagePath = QDir(root).relativeFilePath(canonical);
    return build;
}

} // namespace

bool insideFolder(const QString &folder, const QString &path)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

BuildFolder BuildFolder::load(const QString &root, QStringList *problems)
{
    BuildFolder folder;
    folder.m_root = QFileInfo(root).canonicalFilePath();
    if (folder.m_root.isEmpty() || !QFileInfo(folder.m_root).isDir()) {
        problems->append(QStringLiteral("%1: not a folder").arg(root));
        folder.m_root.clear();
        return folder;
    }
    QStringList files;
    // Symbolic links to folders are not followed: everything read lies inside the root.
    QDirIterator it(folder.m_root, {QStringLiteral("*.build.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString &file : files) {
        QString problem;
        if (auto build = readBuild(folder.m_root, file, &problem))
            folder.m_builds.push_back(std::move(*build));
        else
            problems->append(QStringLiteral("%1: %2").arg(file, problem));
    }
    // Newest first; the file name breaks ties so that the order never depends on the disk.
    std::stable_sort(folder.m_builds.begin(), folder.m_builds.end(),
                     [](const Build &a, const Build &b) { return a.createTime > b.createTime; });
    for (size_t i = 0; i < folder.m_builds.size(); ++i) {
        Build &build = folder.m_builds[i];
        build.id = qint64(i);
        if (!build.packagePath.isEmpty())
            folder.m_packages.insert(build.packagePath,
                                     folder.m_root + QLatin1Char('/') + build.packagePath);
    }
    return folder;
}

Answer BuildFolder::answer(const QString &tab, const QString &env,
                           const std::optional<QString> &query, qint64 page, int pageSize) const
{
    Answer answer;
    answer.page = page;
    if (!knownTab(tab)) {
        answer.message = QStringLiteral("unknown product line \"%1\"").arg(tab);
        return answer;
    }
    if (!env.isEmpty() && !homeTabIndex(env)) {
        answer.message = QStringLiteral("unknown environment \"%1\"").arg(env);
        return answer;
    }
    const bool latest = env == latestLabel();
    const QString search = query ? query->trimmed() : QString();
    std::vector<const Build *> hits;
    std::set<QString> seen; // environments already represented, for "最新"
    for (const Build &build : m_builds) {
        if (build.tab != tab)
            continue;
        if (latest) {
            if (!seen.insert(build.env).second)
                continue;
        } else if (!env.isEmpty() && build.env != env) {
            continue;
        }
        if (!search.isEmpty() && !matches(build, search))
            continue;
        hits.push_back(&build);
    }
    answer.total = qint64(hits.size());
    const qint64 first = (page - 1) * qint64(pageSize);
    for (qint64 i = first; i >= 0 && i < answer.total && i < first + pageSize; ++i)
        answer.list.push_back(hits[size_t(i)]);
    return answer;
}

std::optional<QString> BuildFolder::packageFile(const QString &relativePath) const
{
    const auto it = m_packages.constFind(relativePath);
    if (it == m_packages.cend())
        return std::nullopt;
    // The folder may have changed since it was read: a link swapped in must not lead out.
    const QString canonical = QFileInfo(*it).canonicalFilePath();
    if (canonical.isEmpty() || !insideFolder(m_root, canonical) || !QFileInfo(canonical).isFile())
        return std::nullopt;
    return canonical;
}

QJsonObject BuildFolder::record(const Build &build, const QUrl &publicUrl)
{
    QString url = build.downloadUrl;
    if (url.isEmpty()) {
        QString base = publicUrl.toString(QUrl::FullyEncoded);
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        url = base + QStringLiteral("/packages/") + encodePath(build.packagePath);
    }
    return QJsonObject{
        {QStringLiteral("id"), double(build.id)},
        {QStringLiteral("tab"), build.tab},
        {QStringLiteral("env"), build.env},
        {QStringLiteral("packageName"), build.env},
        {QStringLiteral("downloadUrl"), url},
        {QStringLiteral("updateInfo"), build.updateInfo},
        {QStringLiteral("createTime"), build.createTime},
        {QStringLiteral("bundleIdentifier"), build.bundleIdentifier},
        {QStringLiteral("buildName"), build.buildName},
        {QStringLiteral("packageType"), build.packageType},
        {QStringLiteral("version"), build.version},
        {QStringLiteral("groupName"), build.groupName},
    };
}

} // namespace orvo::server
