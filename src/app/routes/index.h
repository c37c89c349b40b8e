#pragma once

#include "util/args.h"

#include <QObject>
#include <QQuickView>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// The route table. Views ask for navigation here; MyApp listens and drives its stack, so views
// never reach into each other.
class Router : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString initialRoute READ initialRoute CONSTANT)
    Q_PROPERTY(QStringList routes READ routes CONSTANT)

public:
    static Router *instance();
    static Router *create(QQmlEngine *, QJSEngine *);

    QString initialRoute() const { return QStringLiteral("/"); }
    // The named routes, in table order.
    QStringList routes() const;
    // Component URL of a route's screen, or an empty URL for a name that is not in the table.
    Q_INVOKABLE QUrl screenUrl(const QString &route) const;

    // Push a named route; "/app-detail" takes the build record to show.
    Q_INVOKABLE void pushNamed(const QString &route, const orvo::AppRecord &argument = {});
    Q_INVOKABLE void pop();

Q_SIGNALS:
    void pushRequested(const QString &route, const QUrl &screen, const orvo::AppRecord &argument);
    void popRequested();

private:
    // Not default-constructible from outside, so that QML takes the one instance from create()
    // instead of building a second router that nobody else talks to.
    friend class AppObjects; // the one owner
    Router() = default;
};

// The application settings that MyApp fixes.
class MyAppSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString locale READ locale CONSTANT)

public:
    using QObject::QObject;
    // The program's name wherever it is shown: window, desktop, notifications, header.
    static QString applicationTitle() { return QStringLiteral("Tarn应用广场"); }
    QString title() const { return applicationTitle(); }
    QString locale() const { return QStringLiteral("en_US"); }
};

// The app library's entry: creates MyApp in the host view (the runner's window or a test's).
void main(QQuickView &host);

// The URL of a QML file of the module, for hosts and tests.
QUrl qmlUrl(const QString &relativePath);

} // namespace orvo
