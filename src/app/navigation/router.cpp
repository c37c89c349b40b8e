/*
 * Maps route names to QML pages and turns navigation requests into signals, which a listener
 * carries out. pushNamed() checks the route and its record before it emits.
 */
#include "navigation/router.h"

namespace orvo {

QStringList Router::routes()
{
    return {QStringLiteral("/"), QStringLiteral("/app-detail")};
}

QUrl Router::screenUrl(const QString &route)
{
    if (route == QLatin1String("/"))
        return qmlUrl(QStringLiteral("pages/HomeScaffold.qml"));
    if (route == QLatin1String("/app-detail"))
        return qmlUrl(QStringLiteral("pages/AppDetail.qml"));
    return {};
}

void Router::pushNamed(const QString &route, const AppRecord &argument)
{
    const QUrl screen = screenUrl(route);
    if (screen.isEmpty())
        return; // never pushed by the app
    // The detail screen needs a build, so an invalid record ends the request without a signal.
    if (route == QLatin1String("/app-detail") && !argument.valid())
        return;
    Q_EMIT pushRequested(route, screen, argument);
}

void Router::pop()
{
    Q_EMIT popRequested();
}

void Router::setOpenedBuild(const AppRecord &record)
{
    // Setting the same record again emits nothing, so bindings are not run for no change.
    if (record.sameAs(m_openedBuild))
        return;
    m_openedBuild = record;
    Q_EMIT openedBuildChanged();
}

bool Router::sameBuild(const AppRecord &a, const AppRecord &b)
{
    // An invalid record matches nothing, not even another invalid one.
    return a.valid() && b.valid() && a.id() == b.id() && a.tab() == b.tab() && a.env() == b.env();
}

QUrl qmlUrl(const QString &relativePath)
{
    // The path is appended as it stands, so it must not start with a slash.
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvo/") + relativePath);
}

} // namespace orvo
