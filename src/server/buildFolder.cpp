/*
 * Turns a folder of *.build.json files into a catalogue held in memory and answers lookups,
 * searches and package requests from it. load() reads and checks the files, while fromBuilds()
 * takes finished records; once the records are in order, finish() fills the id map, the package
 * map and one search text per product line. These hold positions in m_builds, so that list must
 * not be reordered afterwards. Lookups rely on its newest-first order, and the build pointers they
 * return point into it. record() turns a build into the JSON that clients read.
 */
#include "buildFolder.h"

#include "util/recordCheck.h"
#include "util/var.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::server {

namespace {

// The environments a build can belong to: every tab label but "最新", which is a view.
bool buildEnvironment(const QString &env)
{
    const auto index = homeTabIndex(env);
    return index && *index > 0;
}

// Encodes each segment by itself so that the slashes between them survive: "a b/c.apk" becomes
// "a%20b/c.apk", where encoding the whole text would turn the slash into %2F.
QString encodePath(const QString &relative)
{
    QStringList parts;
    for (const QString &part : relative.split(QLatin1Char('/')))
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    return parts.join(QLatin1Char('/'));
}

// The texts a search looks into, in the order they are indexed.
std::array<const QString *, 7> searchedTexts(const Build &build)
{
    return {&build.version, &build.buildName,   &build.env,   &build.updateInfo,
            &build.branch,  &build.buildNumber, &build.commit};
}

// Reads at most limit + 1 bytes, so that an endless file cannot hold the start.
std::optional<QByteArray> readBounded(int fd, qint64 limit, QString *problem)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= limit) {
        // Asks for one byte beyond the limit, which tells a file of exactly the limit from a
        // larger one. With a limit of 100 and 100 bytes read, one more byte is wanted: end of file
        // means it fits, a byte means it is too large.
        const qint64 want = std::min<qint64>(qint64(sizeof buffer), limit + 1 - bytes.size());
        const ssize_t got = ::read(fd, buffer, size_t(want));
        // A signal interrupted the read before any data came; that is no failure, so it is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    if (bytes.size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return std::nullopt;
    }
    return bytes;
}

// Reads one metadata file; fills problem instead when it cannot be used.
std::optional<Build> readBuild(const QString &root, const QString &file, QString *problem)
{
    // Only regular files inside the folder: a link to a device, a pipe or a file elsewhere is
    // never opened for reading its contents.
    FileFacts facts;
    // The descriptor belongs to this function from here on and is closed right after reading,
    // before the result is looked at, so that no early return leaks it.
    const int fd = openInside(root, file, &facts, problem);
    if (fd < 0)
        return std::nullopt;
    const auto bytes = readBounded(fd, BuildFolder::kMaxMetadataBytes, problem);
    ::close(fd);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *problem = error.error != QJsonParseError::NoError ? error.errorString()
                                                           : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    std::optional<QString> missing;
    // An absent optional field takes its fallback, but one that is present and empty or not a
    // string is an error, as is an absent required one. Only the first offending name is kept, and
    // it is reported once all fields were read.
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
    // The fallbacks use fields read above, so version and tab must be read before these lines.
    build.buildName = text("buildName", build.version, false);
    build.groupName = text("groupName", QStringLiteral("android"), false);
    build.bundleIdentifier = text("bundleIdentifier", build.tab, false);
    build.packageType = text("packageType", build.tab, false);
    // Read without the helper because empty notes are allowed here; only a value of another type
    // is refused.
    const QJsonValue notes = object.value(QLatin1String("updateInfo"));
    if (notes.isString())
        build.updateInfo = notes.toString();
    else if (!notes.isUndefined() && !missing)
        missing = QStringLiteral("updateInfo");
    if (missing) {
        *problem = QStringLiteral("\"%1\" must be a non-empty text").arg(*missing);
        return std::nullopt;
    }
    if (!titleName(build.tab)) {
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
    // Equal means both or neither. A value that is not a string counts as absent, so {"package":
    // 5} alone is refused here.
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
        // Clients open this link or hand it to the system: only web links, never javascript:,
        // file: or an installer scheme.
        const QString scheme = link.scheme().toLower();
        if ((scheme != u"http" && scheme != u"https") || link.host().isEmpty()) {
            *problem = QStringLiteral("\"downloadUrl\" must be an http or https link, not \"%1:\"")
                           .arg(link.scheme().left(40));
            return std::nullopt;
        }
        // Keeps the text as it was written rather than the form QUrl would print. A linked build
        // has no packagePath, which is how finish() and record() tell the two kinds apart.
        build.downloadUrl = url.toString();
        return build;
    }
    const QString name = package.toString();
    if (name.isEmpty() || QDir::isAbsolutePath(name)) {
        *problem = QStringLiteral("\"package\" must be a path relative to the metadata file");
        return std::nullopt;
    }
    // A backslash is a separator to some clients and is refused in request paths, so such a
    // package could be advertised but never fetched.
    if (name.contains(QLatin1Char('\\'))) {
        *problem = QStringLiteral("package \"%1\" holds a backslash").arg(name);
        return std::nullopt;
    }
    // The name is relative to the metadata file's own folder, not to the root, and may climb with
    // ".." as long as the resolved file stays inside the root.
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
    // Stored relative to the root with links resolved: a/x.build.json naming "../b/y.apk" gives
    // "b/y.apk". This is the key packageFile() looks up later.
    build.packagePath = QDir(root).relativeFilePath(canonical);
    // Checked again because a link, or a folder on the way, can bring in a backslash that the
    // written name did not have.
    if (build.packagePath.contains(QLatin1Char('\\'))) {
        *problem = QStringLiteral("package \"%1\" leads to a name with a backslash").arg(name);
        return std::nullopt;
    }
    return build;
}

} // namespace

bool insideFolder(const QString &folder, const QString &path)
{
    // Compares text only, so both paths must be canonical already. The added slash keeps
    // "/srv/builds2/x" from counting as inside "/srv/builds"; the folder itself does not count as
    // inside either.
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

// Returns a read-only descriptor the caller must close, or -1 with the reason in problem. The
// facts are filled on success only. The folder must be given in canonical form, since the resolved
// path is compared with it as text.
int openInside(const QString &folder, const QString &path, FileFacts *facts, QString *problem)
{
    // First by name, so that nothing outside the folder is even opened (opening a device can
    // have effects of its own)...
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        *problem = QStringLiteral("does not exist");
        return -1;
    }
    if (!insideFolder(folder, canonical)) {
        *problem = QStringLiteral("lies outside the folder");
        return -1;
    }
    // ...then by descriptor: O_NONBLOCK so that a pipe swapped in cannot block the open.
    const int fd = ::open(QFile::encodeName(canonical).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info = {};
    // Asks the descriptor, not the name, so the answer is about the file that was really opened
    // even if the name has changed since.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *problem = QStringLiteral("not a regular file");
        return -1;
    }
    // Where the descriptor really leads: a link swapped in between the two checks shows here.
    char real[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink() adds no terminating NUL, so the length it returns marks the end of the path.
    const ssize_t length = ::readlink(self.constData(), real, sizeof real);
    if (length > 0 && size_t(length) < sizeof real &&
        !insideFolder(folder, QFile::decodeName(QByteArray(real, length)))) {
        ::close(fd);
        *problem = QStringLiteral("lies outside the folder");
        return -1;
    }
    facts->size = info.st_size;
    // Seconds are widened to 64 bits before multiplying; as 32-bit nanoseconds the product would
    // overflow after about two seconds.
    facts->modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    facts->inode = info.st_ino;
    return fd;
}

// A root that is not a folder gives an empty result and one problem. A bad metadata file adds one
// problem and does not stop the others. Entries of skip are paths relative to the canonical root;
// those files are left out without a problem.
BuildFolder BuildFolder::load(const QString &root, QStringList *problems, const QSet<QString> &skip)
{
    BuildFolder folder;
    folder.m_root = QFileInfo(root).canonicalFilePath();
    if (folder.m_root.isEmpty() || !QFileInfo(folder.m_root).isDir()) {
        problems->append(QStringLiteral("%1: not a folder").arg(root));
        folder.m_root.clear();
        return folder;
    }
    QStringList files;
    // Symbolic links to folders are not followed. System entries (a link to a device, a pipe)
    // are listed so that they are skipped with a reason rather than silently.
    QDirIterator it(folder.m_root, {QStringLiteral("*.build.json")}, QDir::Files | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir rootDir(folder.m_root);
    while (it.hasNext()) {
        const QString file = it.next();
        if (skip.isEmpty() || !skip.contains(rootDir.relativeFilePath(file)))
            files.append(file);
    }
    // The directory yields files in no fixed order. Sorting the paths here is what settles ties
    // later, because the stable sort by createTime keeps equal builds in this order.
    files.sort();
    for (const QString &file : files) {
        QString problem;
        // Both checks leave their reason in the same problem text. The second runs only when the
        // first gave a build, so it cannot overwrite the reason for an unreadable file.
        auto build = readBuild(folder.m_root, file, &problem);
        // A build no client could read is not served.
        if (build && !(problem = recordProblem(*build)).isEmpty())
            build.reset();
        if (build)
            folder.m_builds.push_back(std::move(*build));
        else
            problems->append(QStringLiteral("%1: %2").arg(file, problem));
    }
    // Newest first; the file name breaks ties so that the order never depends on the disk.
    std::stable_sort(folder.m_builds.begin(), folder.m_builds.end(),
                     [](const Build &a, const Build &b) { return a.createTime > b.createTime; });
    // Ids are given after sorting, so the newest build has id 0 and an id equals its position.
    // Adding a newer file therefore shifts the ids at the next load.
    for (size_t i = 0; i < folder.m_builds.size(); ++i)
        folder.m_builds[i].id = qint64(i);
    folder.finish();
    return folder;
}

// Keeps the ids and the root as given. The ids must be unique, since the id map holds one position
// per id, and the root must be canonical, since packageFile() compares resolved paths with it.
BuildFolder BuildFolder::fromBuilds(const QString &root, std::vector<Build> builds)
{
    BuildFolder folder;
    folder.m_root = root;
    folder.m_builds = std::move(builds);
    std::sort(folder.m_builds.begin(), folder.m_builds.end(), &BuildFolder::newerFirst);
    folder.finish();
    return folder;
}

bool BuildFolder::newerFirst(const Build &a, const Build &b)
{
    // Times are compared as text, which matches their order in time only for formats written from
    // the largest unit down, with fixed widths.
    if (a.createTime != b.createTime)
        return a.createTime > b.createTime;
    // With unique ids no two builds are equal, so the result of the unstable std::sort does not
    // depend on the order of its input.
    return a.id > b.id;
}

void BuildFolder::finish()
{
    // Needs m_builds in its final order, as the positions stored here are not updated later.
    m_byId.reserve(qsizetype(m_builds.size()));
    for (size_t i = 0; i < m_builds.size(); ++i) {
        const Build &build = m_builds[i];
        m_byId.insert(build.id, i);
        // Builds with only a download link have no file to serve. Two builds naming the same file
        // share one entry with the same value.
        if (!build.packagePath.isEmpty())
            m_packages.insert(build.packagePath, m_root + QLatin1Char('/') + build.packagePath);
    }
    index();
}

const Build *BuildFolder::byId(qint64 id) const
{
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? nullptr : &m_builds[*it];
}

// The first match in the newest-first list is the answer, so no times are compared. An empty
// branch matches builds of any branch.
const Build *BuildFolder::newest(const QString &tab, const QString &env, const QString &branch) const
{
    for (const Build &build : m_builds) { // newest first
        if (build.tab == tab && build.env == env && (branch.isEmpty() || build.branch == branch))
            return &build;
    }
    return nullptr;
}

QStringList BuildFolder::branches(const QString &tab, const QString &env, qsizetype limit) const
{
    // One page as large as an int allows returns the whole list. Going through answer() gives env
    // the same meaning as in a listing, and an unknown product line or environment gives no
    // branches.
    const Answer all = answer(tab, env, std::nullopt, 1, std::numeric_limits<int>::max());
    QStringList names;
    for (const Build *build : all.list) {
        if (names.size() >= limit)
            break;
        // The first sight of a branch is its newest build, so the names come out ordered by latest
        // activity and the limit drops the stalest ones.
        if (!build->branch.isEmpty() && !names.contains(build->branch))
            names.append(build->branch);
    }
    return names;
}

void BuildFolder::index()
{
    const auto &bars = buttonBars();
    // One entry per button bar, even for a product line without builds, so that answer() can pick
    // a line by the bar's position.
    m_lines.assign(bars.size(), {});
    for (size_t i = 0; i < m_builds.size(); ++i) {
        Build &build = m_builds[i];
        const auto bar = std::find_if(bars.begin(), bars.end(),
                                      [&](const ButtonBar &b) { return b.tab == build.tab; });
        // The position of the bar picks the line to index into, so the tab of each build must have
        // a bar.
        build.tabIndex = int(bar - bars.begin());
        SearchIndex &line = m_lines[size_t(build.tabIndex)];
        // Records where this build's texts begin, in step with line.builds: entry k of both lists
        // is about the same build.
        line.starts.push_back(line.text.size());
        line.builds.push_back(i);
        for (const QString *text : searchedTexts(build)) {
            // Folded and encoded the same way as the needle in answer(); a change to one side must
            // be made to the other, or searches stop matching.
            line.text += text->toCaseFolded().toUtf8();
            line.text += '\0';
        }
    }
    for (SearchIndex &line : m_lines) {
        // A closing entry after the last build. Two builds whose texts take 40 and 30 bytes give
        // the starts 0, 40 and 70, so a hit in the last build still has a start after it.
        line.starts.push_back(line.text.size());
        line.text.squeeze();
    }
}

// Returns positions in line.builds, in ascending order and each at most once. The needle must not
// be empty, because an empty one matches at every place; answer() calls this only with a non-empty
// one.
std::vector<size_t> BuildFolder::search(const SearchIndex &line, const QByteArray &needle)
{
    std::vector<size_t> found;
    // Texts end at a NUL in the index, so a needle holding one could only match across two
    // texts: it matches none (a NUL in a search text is no one's search).
    if (needle.contains('\0'))
        return found;
    // One scan of the whole line; after a hit, on from the next build's texts.
    const char *const text = line.text.constData();
    const size_t size = size_t(line.text.size());
    size_t from = 0;
    while (from < size) {
        const void *hit =
            ::memmem(text + from, size - from, needle.constData(), size_t(needle.size()));
        if (!hit)
            break;
        const qsizetype at = static_cast<const char *>(hit) - text;
        // The first start beyond the hit belongs to the next build. With starts 0, 40 and 70, a
        // hit at 45 finds 70 at index 2, so the build is 1 and the scan goes on from 70, the end.
        // Each build adds its NULs, so the starts grow strictly and the scan moves on.
        const auto next = std::upper_bound(line.starts.begin(), line.starts.end(), at);
        found.push_back(size_t(next - line.starts.begin()) - 1);
        from = size_t(*next);
    }
    return found;
}

Answer BuildFolder::answer(const QString &tab, const QString &env,
                           const std::optional<QString> &query, qint64 page, int pageSize,
                           const QString &branch) const
{
    Answer answer;
    answer.page = page;
    if (!titleName(tab)) {
        answer.message = QStringLiteral("unknown product line \"%1\"").arg(tab);
        return answer;
    }
    // An empty environment means no filter on it; only a named one has to be known. As with an
    // unknown product line, the answer then carries a message and no builds.
    if (!env.isEmpty() && !homeTabIndex(env)) {
        answer.message = QStringLiteral("unknown environment \"%1\"").arg(env);
        return answer;
    }
    const auto &bars = buttonBars();
    const auto bar =
        std::find_if(bars.begin(), bars.end(), [&](const ButtonBar &b) { return b.tab == tab; });
    const SearchIndex &line = m_lines[size_t(bar - bars.begin())];
    const bool latest = env == latestLabel();
    // A query of nothing but spaces becomes empty here and is treated like no query.
    const QByteArray needle = query ? query->trimmed().toCaseFolded().toUtf8() : QByteArray();

    std::vector<size_t> candidates; // positions in line.builds
    if (latest) {
        // The newest of each environment first, then the search among those.
        std::set<QString> seen;
        for (size_t i = 0; i < line.builds.size(); ++i) {
            // The line's builds are newest first, so the first one seen of an environment is its
            // newest.
            if (seen.insert(m_builds[line.builds[i]].env).second)
                candidates.push_back(i);
        }
        if (!needle.isEmpty()) {
            const std::vector<size_t> found = search(line, needle);
            // The binary search relies on search() returning ascending positions. An environment
            // whose newest build does not match drops out, even when an older build of it would.
            std::erase_if(candidates, [&](size_t i) {
                return !std::binary_search(found.begin(), found.end(), i);
            });
        }
    } else if (!needle.isEmpty()) {
        candidates = search(line, needle);
    } else {
        candidates.resize(line.builds.size());
        for (size_t i = 0; i < candidates.size(); ++i)
            candidates[i] = i;
    }
    // The view's label is no build's environment, so filtering by it would empty the list.
    if (!latest && !env.isEmpty())
        std::erase_if(candidates, [&](size_t i) { return m_builds[line.builds[i]].env != env; });
    // Runs after the choice of the newest, so in the latest view an environment stays only if its
    // newest build is on this branch.
    if (!branch.isEmpty())
        std::erase_if(candidates,
                      [&](size_t i) { return m_builds[line.builds[i]].branch != branch; });

    // Counted after all filters but before paging, so clients can work out the number of pages.
    answer.total = qint64(candidates.size());
    // Pages count from 1: page 3 of 20 starts at 40 and ends at 59. Page 0 starts at -20, which
    // the loop refuses, and a page past the end gives an empty list with the total still set.
    const qint64 first = (page - 1) * qint64(pageSize);
    for (qint64 i = first; i >= 0 && i < answer.total && i < first + pageSize; ++i)
        answer.list.push_back(&m_builds[line.builds[candidates[size_t(i)]]]);
    return answer;
}

std::optional<QString> BuildFolder::packageFile(const QString &relativePath) const
{
    // The requested path is only a key into the packages known from loading. It is never joined to
    // the root, so a path with ".." simply finds nothing.
    const auto it = m_packages.constFind(relativePath);
    if (it == m_packages.cend())
        return std::nullopt;
    // The folder may have changed since it was read: a link swapped in must not lead out.
    const QString canonical = QFileInfo(*it).canonicalFilePath();
    if (canonical.isEmpty() || !insideFolder(m_root, canonical) || !QFileInfo(canonical).isFile())
        return std::nullopt;
    return canonical;
}

QString BuildFolder::packageName(const Build &build)
{
    // The last segment: "b/y.apk" gives "y.apk". A build without a package gives an empty name.
    return build.packagePath.section(QLatin1Char('/'), -1);
}

// Returns the first problem in the order of the table, led by the field's name, or an empty text
// when the build can be served. load() uses it to drop builds.
QString BuildFolder::recordProblem(const Build &build)
{
    const std::pair<std::string_view, const QString *> texts[] = {
        {"tab", &build.tab},
        {"env", &build.env},
        {"downloadUrl", &build.downloadUrl},
        {"updateInfo", &build.updateInfo},
        {"createTime", &build.createTime},
        {"bundleIdentifier", &build.bundleIdentifier},
        {"buildName", &build.buildName},
        {"packageType", &build.packageType},
        {"version", &build.version},
        {"groupName", &build.groupName},
        {"buildNumber", &build.buildNumber},
        {"branch", &build.branch},
        {"commit", &build.commit},
        {"ciUrl", &build.ciUrl},
        {"sha256", &build.sha256},
        {"minOs", &build.minOs},
        {"uploadedAt", &build.uploadedAt},
        {"title", &build.title},
        {"packageIdentifier", &build.identifier},
    };
    for (const auto &[key, text] : texts) {
        // A key without a rule is not checked and cannot fail.
        const FieldRule *rule = recordField(key);
        const QString problem = rule ? fieldProblem(*rule, *text) : QString();
        if (!problem.isEmpty())
            return QStringLiteral("%1 %2").arg(QLatin1String(rule->name.data(),
                                                              qsizetype(rule->name.size())),
                                               problem);
    }
    return {};
}

QJsonObject BuildFolder::record(const Build &build, const QUrl &publicUrl)
{
    // One trailing slash goes, so that a base with or without it gives links with a single slash
    // before "b" or "l".
    QString base = publicUrl.toString(QUrl::FullyEncoded);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString self = base + QStringLiteral("/b/") + QString::number(build.id);
    QJsonObject links{{QStringLiteral("build"), self}};
    // A build with its own download link keeps that link and gets no package, latest, manifest or
    // install link.
    QString url = build.downloadUrl;
    if (url.isEmpty()) {
        // The stable link of this build, ending in the package's own name: clients save the
        // file under the last segment of the link.
        url = self + QLatin1Char('/') + encodePath(packageName(build));
        links.insert(QStringLiteral("package"), url);
        links.insert(QStringLiteral("latest"),
                     base + QStringLiteral("/l/") + encodePath(build.tab) + QLatin1Char('/') +
                         encodePath(build.env) + QStringLiteral("/latest"));
        // The manifest link is given for iOS packages whatever the scheme of the public URL.
        // Inside the install link it is percent-encoded as a whole, since it is the value of a
        // parameter there and its own separators must not end it.
        if (packageName(build).endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive)) {
            const QString manifest = self + QStringLiteral("/manifest.plist");
            links.insert(QStringLiteral("manifest"), manifest);
            // iOS installs over the air only from a trusted https manifest.
            if (publicUrl.scheme() == u"https")
                links.insert(QStringLiteral("install"),
                             QStringLiteral("itms-services://?action=download-manifest&url=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(manifest)));
        }
    }
    // The packageName key carries the environment, not the file name that packageName() returns.
    // Numbers go in as doubles, which hold whole numbers exactly up to 2^53.
    QJsonObject record{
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
        {QStringLiteral("links"), links},
    };
    // An empty value leaves the key out altogether, so clients see an absent field rather than an
    // empty text.
    const auto optional = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            record.insert(QLatin1String(name), value);
    };
    optional("buildNumber", build.buildNumber);
    optional("branch", build.branch);
    optional("commit", build.commit);
    optional("ciUrl", build.ciUrl);
    optional("sha256", build.sha256);
    optional("minOs", build.minOs);
    optional("uploadedAt", build.uploadedAt);
    optional("title", build.title);
    optional("packageIdentifier", build.identifier);
    // A negative size means it is not known and is left out; zero is a real size and is written.
    if (build.size >= 0)
        record.insert(QStringLiteral("size"), double(build.size));
    if (build.pinned)
        record.insert(QStringLiteral("pinned"), true);
    return record;
}

} // namespace orvo::server
