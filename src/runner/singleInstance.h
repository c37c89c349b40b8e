#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace orvo::runner {

// One running program per session: the first start owns the name org.orvo.Store on the
// session bus; a later start asks it to raise its window and ends. Without a session bus
// every start simply runs.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.Store")

public:
    static QString serviceName();
    static QString objectPath();

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this start should run: it now owns the name, or there is no bus to ask. False
    // when another start owns it and has been asked to raise its window.
    bool claim();
    // The window a later start raises.
    void setWindow(QWindow *window) { m_window = window; }

public Q_SLOTS:
    // Called over the bus by a later start: the window comes up, restored if minimised.
    Q_SCRIPTABLE void Activate();

Q_SIGNALS:
    // After the window was raised for a later start.
    void activated();

private:
    QDBusConnection m_bus;
    QPointer<QWindow> m_window;
    bool m_owner = false;
};

} // namespace orvo::runner
