pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Material

// The keyboard focus indicator of controls that draw their own background: a ring in the
// accent colour around the parent, shown while `shown` holds (the control's visualFocus).
Rectangle {
    property bool shown: false
    property real inset: -2

    anchors.fill: parent
    anchors.margins: inset
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: Material.accent
    visible: shown
    z: 10
}
