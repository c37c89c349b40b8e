/*
 * Asks the desktop whether a MIME type has a handler, opens URLs and shows files in the file
 * manager. A handler query goes to the xdg-mime program when its path is known; if that is
 * missing, fails or takes too long, the XDG association files are read instead. Showing a file
 * tries the file manager over D-Bus first and falls back to opening the folder. Queued answers,
 * processes and D-Bus watchers hang on one context object, so they end with the opener.
 */
#include "platform/desktopOpener.h"

#include "core/scheduler.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace orvo {

namespace {
constexpr int kQueryTimeoutMs = 5000;

// Desktop-specific lists come first ("gnome-mimeapps.list"), as the XDG rules order them.
QStringList listNames()
{
    QStringList names;
    // "ubuntu:GNOME" gives ubuntu-mimeapps.list, gnome-mimeapps.list and mimeapps.list, in that
    // order. When the variable is unset only the last remains.
    const QString desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const QString &desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        names << desktop.toLower() + QStringLiteral("-mimeapps.list");
    names << QStringLiteral("mimeapps.list");
    return names;
}

// True at the first non-empty entry for mimeType inside one of the sections; a file that cannot be
// opened counts as naming none. Whether the named desktop entry exists is not checked.
bool fileNamesHandler(const QString &path, const QString &mimeType, const QStringList &sections)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // For "[MIME Cache]" the bracket is at index 11, so ten characters from index 1 are
            // taken: "MIME Cache".
            section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
            continue;
        }
        if (!sections.contains(section))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Passes over lines without a key. The key must equal the type exactly, including case.
        if (eq <= 0 || line.left(eq).trimmed() != mimeType)
            continue;
        // "type=a.desktop;" has one entry, while "type=;" has none and the search goes on.
        const QStringList entries = line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            if (!entry.trimmed().isEmpty())
                return true;
        }
    }
    return false;
}
} // namespace

SystemOpener::SystemOpener(std::shared_ptr<Scheduler> scheduler, QString xdgMime)
    : m_scheduler(std::move(scheduler)), m_xdgMime(std::move(xdgMime))
{
}

SystemOpener::~SystemOpener() = default;

QString SystemOpener::defaultXdgMime()
{
#ifdef Q_OS_LINUX
    return QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
#else
    return {};
#endif
}

// One match anywhere is enough, so the order of directories and names affects only how soon the
// search ends, not its result.
bool SystemOpener::handlerInMimeFiles(const QString &mimeType)
{
    const QStringList lists = listNames();
    const QStringList listSections{QStringLiteral("Default Applications"),
                                   QStringLiteral("Added Associations")};
    for (const QString &dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString &name : lists) {
            if (fileNamesHandler(QDir(dir).filePath(name), mimeType, listSections))
                return true;
        }
    }
    for (const QString &dir :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        for (const QString &name : lists) {
            if (fileNamesHandler(QDir(dir).filePath(name), mimeType, listSections))
                return true;
        }
        if (fileNamesHandler(QDir(dir).filePath(QStringLiteral("mimeinfo.cache")), mimeType,
                             {QStringLiteral("MIME Cache")}))
            return true;
    }
    return false;
}

void SystemOpener::hasHandler(const QString &mimeType, Callback<bool> done)
{
#ifndef Q_OS_LINUX
    // Elsewhere the desktop's own launcher decides; assume it has a handler.
    QTimer::singleShot(0, &m_context, [done] { done(Result<bool>::success(true)); });
#else
    if (m_xdgMime.isEmpty()) {
        // Even reading the files waits for a later turn, so `done` does not run inside this call.
        QTimer::singleShot(0, &m_context, [mimeType, done] {
            done(Result<bool>::success(handlerInMimeFiles(mimeType)));
        });
        return;
    }
    auto *process = new QProcess(&m_context);
    auto answered = std::make_shared<bool>(false);
    // Exactly one answer; when the program cannot tell, the files answer instead.
    auto answer = [process, answered, mimeType, done](std::optional<bool> value) {
        if (*answered)
            return;
        *answered = true;
        // `answered` is already set, so the finished() or error that this kill causes finds the
        // question closed and cannot answer again.
        if (process->state() != QProcess::NotRunning)
            process->kill();
        // This may run inside one of the process's own signals, so it must not be deleted on the
        // spot.
        process->deleteLater();
        done(Result<bool>::success(value ? *value : handlerInMimeFiles(mimeType)));
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             answer(std::nullopt);
                             return;
                         }
                         // A normal exit with empty output means no default handler. That is a
                         // real answer, so the files are not consulted.
                         answer(!process->readAllStandardOutput().trimmed().isEmpty());
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [answer](QProcess::ProcessError) { answer(std::nullopt); });
    // A hung query is given up after five seconds and the files decide.
    m_scheduler->singleShot(kQueryTimeoutMs, process, [answer] { answer(std::nullopt); });
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(m_xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
#endif
}

bool SystemOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void SystemOpener::showInFolder(const QString &path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // The fallback may use `this`: m_context is the last member declared and so the first
    // destroyed, which cancels the call before the rest of the opener goes.
    showItems(QDBusConnection::sessionBus(), path, &m_context, [this, folder] { open(folder); });
}

// The fallback runs when there is no bus, when the call fails or when no reply comes within five
// seconds; a successful reply calls nothing.
void SystemOpener::showItems(const QDBusConnection &bus, const QString &path, QObject *context,
                             std::function<void()> fallback)
{
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, std::move(fallback));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Only a file manager that runs already: starting one is what the folder fallback does.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kQueryTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         // With autostart off, a file manager that is not running also shows up
                         // here as an error.
                         if (w->isError())
                             fallback();
                     });
}

} // namespace orvo
