#include "routes/index.h"

#include "core/appObjects.h"
#include "routes/firstFrame.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>

namespace orvo {

Router *Router::instance()
{
    return &AppObjects::current().router();
}

Router *Router::create(QQmlEngine *, QJSEngine *)
{
    Router *r = instance();
    QQmlEngine::setObjectOwnership(r, QQmlEngine::CppOwnership);
    return r;
}

QStringList Router::routes() const
{
    return {QStringLiteral("/"), QStringLiteral("/app-detail")};
}

QUrl Router::screenUrl(const QString &route) const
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
    if (route == QLatin1String("/app-detail") && !argument.valid())
        return;
    Q_EMIT pushRequested(route, screen, argument);
}

void Router::pop()
{
    Q_EMIT popRequested();
}

QUrl qmlUrl(const QString &relativePath)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Orvo/") + relativePath);
}

void main(QQuickView &host)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The style can be set only once per process, before Qt Quick Controls first load.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    host.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    host.setResizeMode(QQuickView::SizeRootObjectToView);
    host.setTitle(MyAppSettings::applicationTitle());
    // The root and the first screen compile on the engine's loader thread while this thread
    // prepares the first frame's fonts and pictures; setSource then waits for that compilation
    // instead of starting its own.
    const QUrl root = qmlUrl(QStringLiteral("MyApp.qml"));
    const QQmlComponent rootAhead(host.engine(), root, QQmlComponent::Asynchronous);
    const QQmlComponent screenAhead(
        host.engine(), Router::instance()->screenUrl(Router::instance()->initialRoute()),
        QQmlComponent::Asynchronous);
    firstFrame::prepareHome();
    host.setSource(root);
}

} // namespace orvo
