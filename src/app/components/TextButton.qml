pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// A small borderless button with a coloured label: the download outcome's "打开", "重试",
// "取消" and "在文件夹中显示". A click, Enter or Space on the focused button and the accessible
// press action all emit `clicked`; `name` is what a screen reader says (the label by default).
AbstractButton {
    id: control

    property string name: control.text
    property color textColor: Theme.action

    implicitWidth: implicitContentWidth + 16
    implicitHeight: 28
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: control.name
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
        font.pixelSize: Theme.fontNote
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 4
        color: control.down ? Theme.cardButtonPressed : "transparent"

        FocusRing {
            cornerRadius: 4
            shown: control.visualFocus
        }
    }
}
