/*
 * Supplies the desktop's directories and opens links. The documents directory is worked out afresh
 * on each request from the environment, or from the password database when HOME is unusable, and
 * is created if needed. Links go to the shared opener. Answers the launcher produces itself are
 * queued on its own context object, so they are dropped when it goes.
 */
#include "platform/desktopPlatform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <pwd.h>
#include <unistd.h>

namespace orvo {

namespace {
// Every answer comes on a later turn of the event loop, as the interface promises.
template <typename T> void answerLater(QObject *context, Callback<T> done, Result<T> result)
{
    QTimer::singleShot(0, context,
                       [done = std::move(done), result = std::move(result)] { done(result); });
}
// Rejects an empty path, a relative one such as "home/u", and "/" itself.
bool usableHome(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !QDir(path).isRoot();
}

// The account's home directory from the password database.
QString accountHome()
{
    // The record lies in storage that the C library reuses on later calls, so the path is copied
    // out at once. An account without an entry gives null and thus an empty string.
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

// The documents folder xdg-user-dirs names in user-dirs.dirs, under `home`; Qt reads the same
// file, but resolves $HOME from the environment.
QString userDocuments(const QString &home)
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable is empty and so not absolute; both cases fall back to .config under
    // `home`.
    if (!QDir::isAbsolutePath(config))
        config = home + QStringLiteral("/.config");
    QFile file(config + QStringLiteral("/user-dirs.dirs"));
    // Stays the answer when the file is missing or has no usable line.
    QString documents = home + QStringLiteral("/Documents");
    if (!file.open(QIODevice::ReadOnly))
        return documents;
    // A few lines in the real file; more is not a user-dirs file.
    for (const QByteArray &raw : file.read(64 * 1024).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("XDG_DOCUMENTS_DIR="))
            continue;
        QString value = QString::fromUtf8(line.mid(int(qstrlen("XDG_DOCUMENTS_DIR="))));
        // The length test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        // "$HOME" is five characters long, so with home "/home/u" the value "$HOME/Docs" becomes
        // "/home/u/Docs". Requiring the slash keeps "$HOMER" from matching. Other relative values
        // are ignored, and with several lines the last usable one wins.
        if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
            documents = home + value.mid(5);
        else if (QDir::isAbsolutePath(value))
            documents = value;
    }
    return QDir::cleanPath(documents);
}

// Qt's documents location, or when HOME is unset (Qt would then put it at the file system's
// root) the one under the account's home. Never the root.
Result<QString> documentsDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    QString path;
    if (usableHome(home)) {
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    } else {
        const QString account = accountHome();
        if (!usableHome(account))
            return Result<QString>::failure(
                QStringLiteral("HOME is not set and the password database names no home directory "
                               "for this account: downloads are not saved at the file system's "
                               "root; set HOME"));
        path = userDocuments(account);
    }
    if (path.isEmpty())
        return Result<QString>::failure(QStringLiteral("no documents directory is known"));
    // Needed even with a usable home, because the user's configuration can itself name "/" as the
    // documents folder.
    if (QDir(path).isRoot())
        return Result<QString>::failure(
            QStringLiteral("the documents directory is the file system's root; downloads are not "
                           "saved there"));
    // mkpath() also succeeds when the directory exists already.
    if (!QDir().mkpath(path))
        return Result<QString>::failure(QStringLiteral("cannot create the documents directory ") +
                                        path);
    return Result<QString>::success(path);
}

} // namespace

// Having no external storage is a successful, empty answer, not a failure.
Result<std::optional<QString>> DesktopPathProvider::externalStorageDirectory()
{
    return Result<std::optional<QString>>::success(std::nullopt);
}

Result<QString> DesktopPathProvider::applicationDocumentsDirectory()
{
    return documentsDirectory();
}

DesktopUrlLauncher::DesktopUrlLauncher(std::shared_ptr<DesktopOpener> opener)
    : m_opener(std::move(opener)), m_context(std::make_unique<QObject>())
{
}

DesktopUrlLauncher::~DesktopUrlLauncher() = default;

void DesktopUrlLauncher::canLaunch(const QString &url, Callback<bool> done)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    // Text without a scheme, such as "example", is answered with false, not with an error.
    if (!parsed.isValid() || scheme.isEmpty()) {
        answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(false));
        return;
    }
    static const QStringList always{QStringLiteral("http"), QStringLiteral("https"),
                                    QStringLiteral("file"), QStringLiteral("mailto")};
    // These four are taken as launchable without asking the opener.
    if (always.contains(scheme)) {
        answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(true));
        return;
    }
    // "tel:123" is asked as "x-scheme-handler/tel". The opener now holds the callback, so this
    // answer is bound to the opener's lifetime and not to m_context.
    m_opener->hasHandler(QStringLiteral("x-scheme-handler/") + scheme, std::move(done));
}

void DesktopUrlLauncher::launch(const QString &url, Callback<bool> done)
{
    const QUrl parsed(url);
    // An invalid URL never reaches the opener. The opening itself happens now; only the answer is
    // deferred, and true means started, not shown.
    const bool started = parsed.isValid() && m_opener->open(parsed);
    answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(started));
}

} // namespace orvo
