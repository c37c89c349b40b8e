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
    // The build whose detail the pane beside the list shows (invalid: none); its card is
    // marked in the list. Set by the window that shows the pane.
    Q_PROPERTY(orvo::AppRecord openedBuild READ openedBuild WRITE setOpenedBuild NOTIFY
                   openedBuildChanged)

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

    AppRecord openedBuild() const { return m_openedBuild; }
    void setOpenedBuild(const AppRecord &record);
    // Whether two records name the same build (product line, environment and id): a reloaded
    // list holds new records of the builds it showed.
    Q_INVOKABLE static bool sameBuild(const orvo::AppRecord &a, const orvo::AppRecord &b);
    // No build, for QML to clear openedBuild with.
    Q_INVOKABLE static orvo::AppRecord emptyRecord() { return {}; }

Q_SIGNALS:
    void openedBuildChanged();
    void pushRequested(const QString &route, const QUrl &screen, const orvo::AppRecord &argument);
    void popRequested();

private:
    AppRecord m_openedBuild;
};

// The URL of a QML file of the module, for hosts and tests.
QUrl qmlUrl(const QString &relativePath);

} // namespace orvo
