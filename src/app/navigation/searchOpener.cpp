/*
 * Asks by signal for the search page to be opened and holds the caller's completion until
 * takePendingCompletion() collects it.
 */
#include "navigation/searchOpener.h"

#include "navigation/router.h"

namespace orvo {

QString &searchTab()
{
    // Created on the first call; the returned reference lets callers change the shared value.
    static QString value;
    return value;
}

QString &searchEnv()
{
    static QString value;
    return value;
}

QUrl Search::pageUrl() const
{
    return qmlUrl(QStringLiteral("pages/SearchPage.qml"));
}

void Search::open(const QVariant &env, const QVariant &tab)
{
    auto given = [](const QVariant &v) -> std::optional<QString> {
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toString();
    };
    open(given(env), given(tab), {});
}

void Search::open(const std::optional<QString> &env, const std::optional<QString> &tab,
                  std::function<void()> done)
{
    // Needs both values: with only one given, the two variables stay as they were and the page
    // still opens.
    if (env && tab) {
        searchTab() = *env;
        searchEnv() = *tab;
        notifyValuesChanged();
    }
    requestOpen(std::move(done));
}

void Search::requestOpen(std::function<void()> done)
{
    // The page that opens next takes the completion; an earlier one nobody took is kept too.
    if (m_pending && done) {
        // Wraps both completions in one function that runs the earlier one first.
        m_pending = [a = std::move(m_pending), b = std::move(done)] {
            a();
            b();
        };
    } else if (done) {
        m_pending = std::move(done);
    }
    Q_EMIT openRequested(pageUrl());
}

std::function<void()> Search::takePendingCompletion()
{
    // Leaves m_pending empty, so a completion is handed out once; a second call gets an empty
    // function.
    return std::exchange(m_pending, {});
}

} // namespace orvo
