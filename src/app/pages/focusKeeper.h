#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace orvo {

// Keeps the keyboard focus on a control the user can see, for one window:
//  - when the focused control goes (hidden, disabled or destroyed: "打开" once opened, "取消"
//    once ended, a card of a reloaded list), the focus goes to the nearest control of the same
//    region that is still there, as it stood in the focus chain (the one before it first);
//    where none is left, the region is asked to take it (enterRequested), and else its first
//    control does;
//  - a control that takes the focus from the keyboard inside a vertical Flickable is scrolled
//    into sight (a ListView keeps its own rows in sight: HomeList);
//  - F6 and Shift+F6 (nextRegion, previousRegion) move between the window's regions (header,
//    list, pane), to the control that last had the focus there.
// Controls are the items in the Tab chain (activeFocusOnTab); the focus always shows its ring.
class FocusKeeper : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // The regions in F6 order; null and hidden ones are passed over.
    Q_PROPERTY(QVariantList regions READ regionsValue WRITE setRegions NOTIFY regionsChanged)

public:
    // How many controls on either side of the focused one are kept as its stand-ins.
    static constexpr int kNeighbours = 4;

    explicit FocusKeeper(QObject *parent = nullptr);
    ~FocusKeeper() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    QVariantList regionsValue() const;
    void setRegions(const QVariantList &regions);

    Q_INVOKABLE void nextRegion() { moveRegion(1); }
    Q_INVOKABLE void previousRegion() { moveRegion(-1); }

    // Whether an item can take the focus now: alive, shown, enabled, in the Tab chain, in this
    // window.
    bool usable(QQuickItem *item) const;

Q_SIGNALS:
    void windowChanged();
    void regionsChanged();
    // The focus is to go into `region`: its view puts it on what it shows first (a list: the
    // first card in sight). Nothing done: the region's first control takes it.
    void enterRequested(QQuickItem *region);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged();
    void restore();
    void moveRegion(int step);
    void enter(QQuickItem *region);
    QQuickItem *regionOf(QQuickItem *item) const;
    QQuickItem *firstControlIn(QQuickItem *region) const;
    bool focusIsIn(QQuickItem *region) const;
    void reveal(QQuickItem *item);
    void give(QQuickItem *item);

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_watch;
    std::vector<QPointer<QQuickItem>> m_regions;
    // The control that had the focus, its region, and its stand-ins nearest first.
    QPointer<QQuickItem> m_last;
    bool m_hadControl = false;
    QPointer<QQuickItem> m_lastRegion;
    std::vector<QPointer<QQuickItem>> m_neighbours;
    // The control that last had the focus in each region.
    QHash<QQuickItem *, QPointer<QQuickItem>> m_regionFocus;
    bool m_restorePending = false;
    bool m_pointerInput = false;
};

} // namespace orvo
