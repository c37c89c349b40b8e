#pragma once

#include "navigation/router.h"

#include <QCoreApplication>
#include <QObject>
#include <QQuickView>
#include <QtQml/qqmlregistration.h>

namespace orvo {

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
    static QString applicationTitle()
    {
        return QCoreApplication::translate("index", "Tarn应用广场");
    }
    QString title() const { return applicationTitle(); }
    QString locale() const { return QStringLiteral("en_US"); }
};

// The app library's entry: creates MyApp in the host view (the runner's window or a test's).
void main(QQuickView &host);

} // namespace orvo
