#include "pages/searchPage.h"

#include "core/appObjects.h"
#include "routes/index.h"

#include <QQmlEngine>

namespace orvo {

QString &searchTab()
{
    static QString value;
    return value;
}

QString &searchEnv()
{
    static QString value;
    return value;
}

void SearchPage(const std::optional<QString> &env, const std::optional<QString> &tab,
                std::function<void()> done)
{
    if (env && tab) {
        searchTab() = *env;
        searchEnv() = *tab;
        Search::instance()->notifyValuesChanged();
    }
    Search::instance()->requestOpen(std::move(done));
}

Search *Search::instance()
{
    return &AppObjects::current().search();
}

Search *Search::create(QQmlEngine *, QJSEngine *)
{
    Search *s = instance();
    QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
    return s;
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
    SearchPage(given(env), given(tab));
}

void Search::requestOpen(std::function<void()> done)
{
    // The page that opens next takes the completion; an earlier one nobody took is kept too.
    if (m_pending && done) {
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
    return std::exchange(m_pending, {});
}

} // namespace orvo
