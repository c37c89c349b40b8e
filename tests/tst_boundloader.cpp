// BoundLoader: a view with bound components gets its loaded item, in the component's own
// context, as a child of the host, sized like it, and only while active.
#include "components/boundLoader.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace orvo;
using namespace Qt::StringLiterals;

namespace {

// A view of bound components (`pragma ComponentBehavior: Bound`, QtQuick and the app's module
// imported) whose body is `items`, made in `engine`.
std::unique_ptr<QObject> makeView(QQmlEngine &engine, const QByteArray &items)
{
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    component.setData("pragma ComponentBehavior: Bound\nimport QtQuick\nimport Orvo\n" + items,
                      QUrl(u"file:///bound.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        qWarning() << component.errorString();
    return root;
}

} // namespace

class TestBoundLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildsTheBoundItemWhileActive()
    {
        QQmlEngine engine;
        // The item reads an id of the view: only its own context has it.
        const auto root = makeView(engine, R"(
            Item {
                id: view
                property int corner: 3
                property bool on: true
                BoundLoader {
                    objectName: "host"
                    width: 50
                    height: 20
                    active: view.on
                    sourceComponent: Rectangle { objectName: "made"; radius: view.corner }
                }
            })");
        QVERIFY(root);
        auto *host = root->findChild<BoundLoader *>(u"host"_s);
        QVERIFY(host);
        QSignalSpy loaded(host, &BoundLoader::loaded);

        QQuickItem *made = host->item();
        QVERIFY(made);
        QCOMPARE(made->objectName(), u"made"_s);
        QCOMPARE(made->parentItem(), host);
        QCOMPARE(host->findChild<QQuickItem *>(u"made"_s), made);
        QCOMPARE(made->property("radius").toInt(), 3);
        QCOMPARE(made->size(), QSizeF(50, 20));
        root->setProperty("corner", 5);
        QCOMPARE(made->property("radius").toInt(), 5);
        host->setSize(QSizeF(80, 30));
        QCOMPARE(made->size(), QSizeF(80, 30));

        // Off: gone from the tree at once, destroyed once the event loop turns.
        QPointer<QQuickItem> old = made;
        root->setProperty("on", false);
        QCOMPARE(host->item(), nullptr);
        QCOMPARE(host->findChild<QQuickItem *>(u"made"_s), nullptr);
        QTRY_VERIFY(old.isNull());

        // On again: a new item.
        root->setProperty("on", true);
        QVERIFY(host->item());
        QCOMPARE(host->item()->size(), QSizeF(80, 30));
        QCOMPARE(loaded.count(), 1);
    }

    void buildsAnObjectOfNoItemWhileActive()
    {
        // A popup, say: offered as `object`, with no item and no size of its own.
        QQmlEngine engine;
        const auto root = makeView(engine, R"(
            Item {
                id: view
                property bool on: false
                BoundLoader {
                    objectName: "host"
                    active: view.on
                    sourceComponent: QtObject { objectName: "made"; property int corner: view.width }
                }
            })");
        QVERIFY(root);
        auto *host = root->findChild<BoundLoader *>(u"host"_s);
        QVERIFY(host);
        QCOMPARE(host->object(), nullptr); // not made while inactive

        root->setProperty("on", true);
        QPointer<QObject> made = host->object();
        QVERIFY(made);
        QCOMPARE(made->objectName(), u"made"_s);
        QCOMPARE(made->parent(), host);
        QCOMPARE(host->item(), nullptr);
        QCOMPARE(host->implicitWidth(), 0.0);

        root->setProperty("on", false);
        QCOMPARE(host->object(), nullptr);
        QTRY_VERIFY(made.isNull());
    }
};

QTEST_MAIN(TestBoundLoader)
#include "tst_boundloader.moc"
