#include "platform/desktopPlatform.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

namespace orvo {

namespace {
// Every answer comes on a later turn of the event loop, as the interface promises.
template <typename T> void answerLater(QObject *context, Callback<T> done, Result<T> result)
{
    QTimer::singleShot(0, context,
                       [done = std::move(done), result = std::move(result)] { done(result); });
}
} // namespace

DesktopPathProvider::DesktopPathProvider() : m_context(std::make_unique<QObject>()) {}

DesktopPathProvider::~DesktopPathProvider() = default;

void DesktopPathProvider::externalStorageDirectory(Callback<std::optional<QString>> done)
{
    answerLater<std::optional<QString>>(m_context.get(), std::move(done),
                                        Result<std::optional<QString>>::success(std::nullopt));
}

void DesktopPathProvider::applicationDocumentsDirectory(Callback<QString> done)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    Result<QString> result = Result<QString>::success(path);
    if (path.isEmpty())
        result = Result<QString>::failure(QStringLiteral("no documents directory is known"));
    else if (!QDir().mkpath(path))
        result = Result<QString>::failure(QStringLiteral("cannot create the documents directory ") +
                                          path);
    answerLater<QString>(m_context.get(), std::move(done), std::move(result));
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
    if (!parsed.isValid() || scheme.isEmpty()) {
        answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(false));
        return;
    }
    static const QStringList always{QStringLiteral("http"), QStringLiteral("https"),
                                    QStringLiteral("file"), QStringLiteral("mailto")};
    if (always.contains(scheme)) {
        answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(true));
        return;
    }
    m_opener->hasHandler(QStringLiteral("x-scheme-handler/") + scheme, std::move(done));
}

void DesktopUrlLauncher::launch(const QString &url, Callback<bool> done)
{
    const QUrl parsed(url);
    const bool started = parsed.isValid() && m_opener->open(parsed);
    answerLater<bool>(m_context.get(), std::move(done), Result<bool>::success(started));
}

} // namespace orvo
