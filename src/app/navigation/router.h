#pragma once

#include "util/args.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// The route table. Views ask for navigation here; MyApp listens and drives its stack, so views
// never reach into each other. Signals only: it knows no view. The app's context owns the one
// of a run; QML reaches it as AppContext.router.
class Router : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the router of a run is AppContext.router")
    Q_PROPERTY(QString initialRoute READ initialRoute CONSTANT)
    Q_PROPERTY(QStringList routes READ routes CONSTANT)

public:
    using QObject::QObject;

    static QString initialRoute() { return QStringLiteral("/"); }
    // The named routes, in table order.
    static QStringList routes();
    // Component URL of a route's screen, or an empty URL for a name that is not in the table.
    Q_INVOKABLE static QUrl screenUrl(const QString &route);

    // Push a named route; "/app-detail" takes the build record to show.
    Q_INVOKABLE void pushNamed(const QString &route, const orvo::AppRecord &argument = {});
    Q_INVOKABLE void pop();

Q_SIGNALS:
    void pushRequested(const QString &route, const QUrl &screen, const orvo::AppRecord &argument);
    void popRequested();
};

// The URL of a QML file of the module, for hosts and tests.
QUrl qmlUrl(const QString &relativePath);

} // namespace orvo
