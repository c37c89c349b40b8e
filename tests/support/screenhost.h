#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QVariant>

namespace orvo::test {

// The one window fixture: the whole app in a real window (offscreen under CTest), MyApp with
// its navigation stack. AppWindow (support/appwindow.h) adds fakes, a clock and the focus.
class ScreenHost
{
public:
    explicit ScreenHost(QSize size = QSize(420, 820));
    ~ScreenHost();
    ScreenHost(const ScreenHost &) = delete;
    ScreenHost &operator=(const ScreenHost &) = delete;

    QQuickView &view() { return m_view; }
    QQuickItem *root() const;
    QQuickItem *stack() const;
    QQuickItem *currentScreen() const;
    int depth() const;
    // Waits (on the event loop) until no stack transition runs; false on timeout.
    bool waitIdle(int timeoutMs = 5000) const;
    // Renders the current frame.
    QImage grab();

    // The first object with this objectName under `in` (the current screen by default).
    template <typename T = QObject> T *find(const QString &name, QObject *in = nullptr) const
    {
        QObject *scope = in ? in : currentScreen();
        return scope ? scope->findChild<T *>(name) : nullptr;
    }

private:
    QQuickView m_view;
};

// Clicks the centre of an item in its window.
void clickItem(QQuickItem *item);

} // namespace orvo::test
