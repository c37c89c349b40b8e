pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The root of the app: application settings and the navigation stack of the two routes.
Item {
    id: app

    readonly property alias stack: stack

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary

    StackView {
        id: stack

        // The search page fades in over the screen below it (which stays in place); the
        // routes slide as usual.
        property bool fade: false
        readonly property int duration: fade ? 300 : 200

        anchors.fill: parent
        // StackView takes a screen by its URL text, not by a url value.
        initialItem: String(Router.screenUrl(Router.initialRoute))
        focus: true

        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.fade ? 0 : 0.5 * stack.width; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.fade ? 0 : -0.5 * stack.width; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: stack.fade ? 1 : 0; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: stack.fade ? 0 : -0.5 * stack.width; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: stack.fade ? 1 : 0; to: 1; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.fade ? 0 : 0.5 * stack.width; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
        }
    }

    Connections {
        function onPushRequested(route, screen, argument) {
            stack.fade = false
            stack.push(screen.toString(), { "routeName": route, "routeArgument": argument })
        }
        function onPopRequested() {
            if (stack.depth > 1) {
                stack.fade = (stack.currentItem as SearchPage)?.fadesIn === true
                stack.pop()
            }
        }

        target: Router
    }

    Connections {
        function onOpenRequested(page) {
            stack.fade = true
            stack.push(page.toString())
        }

        target: Search
    }

    // Ctrl+Q closes the window, which ends the program; also over a dialog.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Quit)
        context: Qt.ApplicationShortcut
        onActivated: app.Window.window.close()
    }

    // The desktop share's confirmation: small, at the bottom, gone by itself.
    Rectangle {
        objectName: "shareNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        width: noticeText.implicitWidth + 32
        height: noticeText.implicitHeight + 16
        radius: height / 2
        color: Theme.notice
        opacity: ShareNotice.shown ? 1 : 0
        visible: opacity > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: noticeText.text
        // Read out while it shows, not found in the tree while it does not.
        Accessible.ignored: !visible

        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: noticeText
            anchors.centerIn: parent
            text: ShareNotice.text
            textFormat: Text.PlainText
            Accessible.ignored: true // the notice says it
            color: Theme.onDark
            font.pixelSize: Theme.fontBody
        }
    }
}
