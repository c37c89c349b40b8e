/*
 * Hands the delegate's last-window answer to Qt once, when it is constructed.
 */
#include "appDelegate.h"

#include <QGuiApplication>

namespace orvo::runner {

AppDelegate::AppDelegate(QGuiApplication &app) : QObject(&app)
{
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

} // namespace orvo::runner
