import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The root of the app: application settings and the navigation stack of the two routes.
Item {
    id: app

    readonly property alias stack: stack

    Material.theme: Material.Light
    Material.primary: "#2196F3"
    Material.accent: "#2196F3"

    StackView {
        id: stack

        anchors.fill: parent
        // StackView takes a screen by its URL text, not by a url value.
        initialItem: Router.screenUrl(Router.initialRoute).toString()
        focus: true
    }

    Connections {
        function onPushRequested(route, screen, argument) {
            stack.push(screen.toString(), { "routeName": route, "routeArgument": argument })
        }
        function onPopRequested() {
            if (stack.depth > 1)
                stack.pop()
        }

        target: Router
    }
}
