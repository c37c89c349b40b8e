#pragma once

// Helpers for tests that load one component of the Orvo module in an offscreen window and act
// on it as a user would.

#include "routes/index.h"
#include "util/args.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

namespace orvo::test {

// Depth-first search through the visual tree (Loader items are not QObject children).
inline QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// Whether the item exists and is shown (a hidden ancestor hides it too).
inline bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// A window that shows one QML component, sized to the window's width.
class ComponentView
{
public:
    enum Sizing
    {
        RootFollowsWindow, // a card: as wide as its list
        WindowFollowsRoot, // a tile: its own size
    };

    explicit ComponentView(const QString &qmlPath, int width = 400, int height = 700,
                           Sizing sizing = RootFollowsWindow)
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setResizeMode(sizing == RootFollowsWindow ? QQuickView::SizeRootObjectToView
                                                       : QQuickView::SizeViewToRootObject);
        view.resize(width, height);
        view.setSource(qmlUrl(qmlPath));
    }

    // Sets the inputs, then shows the window and waits until it is exposed.
    bool show()
    {
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }

    QQuickItem *root() const { return view.rootObject(); }
    QQuickItem *item(const QString &objectName) const { return findItem(root(), objectName); }

    void click(QQuickItem *item, QPointF at = {-1, -1})
    {
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }

    QQuickView view;
};

} // namespace orvo::test
