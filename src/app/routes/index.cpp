#include "routes/index.h"

#include "routes/firstFrame.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>

namespace orvo {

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
    const QQmlComponent screenAhead(host.engine(), Router::screenUrl(Router::initialRoute()),
                                    QQmlComponent::Asynchronous);
    firstFrame::prepareHome();
    host.setSource(root);
}

} // namespace orvo
