#pragma once

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QQuickView>
#include <QVariant>
#include <optional>

namespace orvo::test {

// The one window fixture: a real window (offscreen under CTest) that shows either the whole
// app, MyApp with its navigation stack, or one component of the Orvo module. AppWindow
// (support/appwindow.h) adds fakes, a clock and the focus to the whole app.
class ScreenHost
{
public:
    enum Sizing
    {
        RootFollowsWindow, // a card or a list: as wide as the window
        WindowFollowsRoot, // a tile: its own size
    };
    // One component of the Orvo module.
    struct Component
    {
        QString qml; // relative to the module, as qmlUrl() takes it
        // Set at creation (a list needs its product line before it completes).
        QVariantMap properties = {};
        QSize size = QSize(400, 700);
        Sizing sizing = RootFollowsWindow;
    };

    // The whole app, shown.
    explicit ScreenHost(QSize size = QSize(420, 820));
    // One component, not yet shown: set its inputs, then show().
    explicit ScreenHost(const Component &component);
    ~ScreenHost();
    ScreenHost(const ScreenHost &) = delete;
    ScreenHost &operator=(const ScreenHost &) = delete;

    // Shows the window and waits until it is exposed.
    bool show();

    QQuickView &view() { return m_view; }
    QQuickItem *root() const;
    // The navigation stack and its screens; null and 0 for a single component.
    QQuickItem *stack() const;
    QQuickItem *currentScreen() const;
    int depth() const;
    // Waits (on the event loop) until no stack transition runs; false on timeout.
    bool waitIdle(int timeoutMs = 5000) const;
    // Renders the current frame.
    QImage grab();

    // The first object with this objectName under `in` (by default the current screen, or the
    // component).
    template <typename T = QObject> T *find(const QString &name, QObject *in = nullptr) const
    {
        QObject *scope = in ? in : shownRoot();
        return scope ? scope->findChild<T *>(name) : nullptr;
    }
    // The first item with this objectName in the visual tree of the current screen, or of the
    // component.
    QQuickItem *item(const QString &name) const;

private:
    QQuickItem *shownRoot() const;

    QQuickView m_view;
};

// Depth-first search through the visual tree (Loader items are not QObject children).
QQuickItem *findItem(QQuickItem *root, const QString &objectName);
// Every item under `root`, `root` included, in tree order.
QList<QQuickItem *> allItems(QQuickItem *root);
// Every item so named under `root`, in tree order.
QList<QQuickItem *> findItems(QQuickItem *root, const QString &objectName);
// Whether the item exists and is shown (a hidden ancestor hides it too).
bool shown(QQuickItem *item);
// The rows a ListView has built, by index: its own itemAtIndex, so never one waiting in its
// pool for reuse.
QList<QQuickItem *> builtRows(QQuickItem *listView);

// Clicks an item in its window, at its centre or at `at` in its own coordinates; a missing
// item fails the test.
void clickItem(QQuickItem *item, std::optional<QPointF> at = std::nullopt);

} // namespace orvo::test
