pragma ComponentBehavior: Bound

import QtQuick
import Orvo

// The product logo tile: the line's logo in a rounded square, an optional thin frame and the
// environment badge. Takes no input of its own: the owner handles taps around it.
Item {
    id: tile

    property var record
    property real size: 48
    property bool framed: false

    readonly property alias state_: rules

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    AppIconState {
        id: rules

        record: tile.record
        size: tile.size
        framed: tile.framed
    }

    RoundedPicture {
        objectName: "picture"
        anchors.fill: parent
        source: rules.picture
        radius: rules.radius
        frameWidth: rules.frameWidth
        frameColor: rules.frameColor
    }

    Text {
        objectName: "badge"
        visible: rules.hasBadge
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: rules.badgeLift
        width: Math.min(implicitWidth, parent.width)
        text: rules.badgeText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.onDark
        font.pointSize: rules.badgePointSize > 0 ? rules.badgePointSize : 1
        font.weight: Font.Bold
    }
}
