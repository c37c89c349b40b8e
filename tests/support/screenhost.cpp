/*
 * Puts QML into a QQuickView and lets tests look inside it. One constructor hands the view to
 * orvo::main and shows it; the other loads a single component and leaves showing to the caller.
 * The accessors keep no copies: each call reads the root object's dynamic properties again, first
 * stack, then currentItem, depth or busy on it. The free functions start from an item and search,
 * filter or click in the visual tree below it.
 */
#include "support/screenhost.h"

#include "routes/index.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace orvo::test {

ScreenHost::ScreenHost(QSize size)
{
    orvo::main(m_view);
    m_view.resize(size);
    (void)show();
}

ScreenHost::ScreenHost(const Component &component)
{
    // The import path has to be known before setSource(), which resolves the component's imports.
    m_view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_view.setResizeMode(component.sizing == RootFollowsWindow ? QQuickView::SizeRootObjectToView
                                                               : QQuickView::SizeViewToRootObject);
    m_view.resize(component.size);
    // Initial properties count only for a root object created later, so they too come before
    // setSource().
    m_view.setInitialProperties(component.properties);
    m_view.setSource(qmlUrl(component.qml));
    // No root object means the component did not load. A constructor cannot return that, so the
    // program ends here with the QML errors.
    if (!m_view.rootObject()) {
        QStringList errors;
        for (const QQmlError &error : m_view.errors())
            errors << error.toString();
        qFatal("%s: %s", qPrintable(component.qml), qPrintable(errors.join(u'\n')));
    }
}

ScreenHost::~ScreenHost() = default;

bool ScreenHost::show()
{
    m_view.show();
    return QTest::qWaitForWindowExposed(&m_view);
}

QQuickItem *ScreenHost::root() const
{
    return m_view.rootObject();
}

QQuickItem *ScreenHost::stack() const
{
    // A root without a stack property gives an invalid QVariant, which converts to null.
    return root() ? root()->property("stack").value<QQuickItem *>() : nullptr;
}

QQuickItem *ScreenHost::currentScreen() const
{
    return stack() ? stack()->property("currentItem").value<QQuickItem *>() : nullptr;
}

int ScreenHost::depth() const
{
    return stack() ? stack()->property("depth").toInt() : 0;
}

bool ScreenHost::waitIdle(int timeoutMs) const
{
    // The stack is looked up at each poll. Having none counts as not idle, so a single component
    // waits out the timeout and gets false.
    return QTest::qWaitFor([this] { return stack() && !stack()->property("busy").toBool(); },
                           timeoutMs);
}

QImage ScreenHost::grab()
{
    return m_view.grabWindow();
}

QQuickItem *ScreenHost::item(const QString &name) const
{
    return findItem(shownRoot(), name);
}

QQuickItem *ScreenHost::shownRoot() const
{
    // With a stack, lookups start at the current screen, so a name that a covered screen also uses
    // is not found there.
    return stack() ? currentScreen() : root();
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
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

QList<QQuickItem *> allItems(QQuickItem *root)
{
    QList<QQuickItem *> all;
    if (!root)
        return all;
    all.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        all += allItems(child);
    return all;
}

QList<QQuickItem *> findItems(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    if (root->objectName() == objectName)
        found.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        found += findItems(child, objectName);
    return found;
}

bool shown(QQuickItem *item)
{
    // Opacity is not looked at: a fully transparent item with a size still counts.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

QList<QQuickItem *> builtRows(QQuickItem *listView)
{
    QList<QQuickItem *> rows;
    const int count = listView ? listView->property("count").toInt() : 0;
    for (int i = 0; i < count; ++i) {
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(listView, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                  Q_ARG(int, i));
        // Indexes without a built row are skipped, so a position here is not the list's index:
        // with only rows 3 to 7 built, rows[0] is row 3.
        if (row)
            rows.append(row);
    }
    return rows;
}

void clickItem(QQuickItem *item, std::optional<QPointF> at)
{
    // QVERIFY2 returns from this function only; the calling test goes on, already marked as
    // failed.
    QVERIFY2(item && item->window(), "no item in a window to click");
    // Lay out first: an item that just became visible sits at its old place until the polish.
    (void)QQuickTest::qWaitForPolish(item->window());
    const QPointF local = at.value_or(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(local).toPoint());
}

} // namespace orvo::test
