#pragma once

#include "util/args.h"
#include "util/var.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The catalogue library's types as the Orvo QML module shows them. They are compiled into that
// library (the server uses them without QML); the module registers them from here.
namespace orvo::qml {

struct AppRecordForeign
{
    Q_GADGET
    QML_FOREIGN(orvo::AppRecord)
    QML_ANONYMOUS
};

class TablesForeign : public QObject
{
    Q_OBJECT
    QML_FOREIGN(orvo::Tables)
    QML_NAMED_ELEMENT(Tables)
    QML_SINGLETON
};

} // namespace orvo::qml
