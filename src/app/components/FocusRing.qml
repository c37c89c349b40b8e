pragma ComponentBehavior: Bound

import QtQuick
import Orvo

// The keyboard focus indicator of controls that draw their own background: a ring in the
// accent colour around the parent, shown while `shown` holds (the control's visualFocus).
Rectangle {
    property bool shown: false
    property real inset: -2
    property real cornerRadius: 4

    anchors.fill: parent
    anchors.margins: inset
    // A hidden item keeps its scene-graph node, and the software renderer paints every rounded
    // node's corners into a pixmap of its own; a hidden ring is square and without a border, so
    // the many rings of a screen cost nothing until one is shown.
    radius: shown ? cornerRadius : 0
    color: "transparent"
    border.width: shown ? 2 : 0
    // The window's Material accent; read from Theme, as Material's attached style object costs
    // more to make than the rest of the ring.
    border.color: Theme.focusRing
    visible: shown
    z: 10
}
