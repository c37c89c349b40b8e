pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// A pill-shaped button with a bold label: the detail screen's "下载" and "分享". A click,
// Enter or Space on the focused button and the accessible press action all emit `clicked`.
AbstractButton {
    id: control

    property color fill: Theme.buttonFill
    property color textColor: Theme.action

    implicitWidth: Math.max(84, implicitContentWidth + 32)
    implicitHeight: 34
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.ignored: !visible

    // The accessible press action. A method, not an Accessible.onPressAction handler: with a
    // handler a button lists its press action twice.
    function accessiblePressAction() {
        control.clicked()
    }
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: control.textColor
        font.pixelSize: Theme.fontBody
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: height / 2
        color: control.fill
        opacity: control.down ? 0.8 : 1

        // Two units clear of the fill: around the blue "下载" the ring is seen against the
        // white it lies on, not against the blue.
        FocusRing {
            inset: -4
            cornerRadius: height / 2 + 4
            shown: control.visualFocus
        }
    }
}
