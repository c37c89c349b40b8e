pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// The arrow that goes back: the detail screen's and the search page's. A click, Enter or Space
// on the focused button and the accessible press action all emit `clicked`. Drawn by the app
// rather than a ToolButton: no ripple or icon machinery is built each time a screen opens.
AbstractButton {
    id: button

    // 0 draws the menu's bars, 1 the arrow (the search page turns one into the other).
    property real progress: 1
    property color iconColor: Theme.textHeading
    // The arrow's objectName, for the screen that needs to find it.
    property string iconName

    implicitWidth: 48
    implicitHeight: 48
    ToolTip.text: qsTr("Back")
    ToolTip.visible: hovered
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Back")

    // The accessible press action. A method, not an Accessible.onPressAction handler: with a
    // handler a button lists its press action twice.
    function accessiblePressAction() {
        button.clicked()
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    contentItem: Item {
        MenuArrowIcon {
            objectName: button.iconName
            anchors.centerIn: parent
            width: 24
            height: 24
            progress: button.progress
            color: button.iconColor
            opacity: button.pressed ? 0.6 : 1
        }
    }

    background: Rectangle {
        readonly property bool lit: button.pressed || button.hovered

        // Round only while lit: the software renderer paints a rounded node's corners even
        // when the node is transparent (see FocusRing).
        radius: lit ? width / 2 : 0
        color: lit ? Theme.buttonFill : "transparent"

        FocusRing {
            cornerRadius: width / 2
            shown: button.visualFocus
        }
    }
}
