#pragma once

#include <QObject>

class QGuiApplication;

namespace orvo::runner {

// The application's delegate: closing the last (only) window ends the program.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QGuiApplication &app);

    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};

} // namespace orvo::runner
