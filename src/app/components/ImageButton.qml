pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// A picture that can be clicked: the header's help and search icons. A click, Enter or Space
// on the focused icon and the accessible press action all emit `clicked`. An icon that cannot
// be seen is not offered to assistive technology.
AbstractButton {
    id: button

    property url source

    implicitWidth: 24
    implicitHeight: implicitContentWidth > 0 ? width * implicitContentHeight / implicitContentWidth : width
    Accessible.role: Accessible.Button
    Accessible.ignored: !visible

    // The accessible press action. A method, not an Accessible.onPressAction handler: with a
    // handler a button lists its press action twice.
    function accessiblePressAction() {
        button.clicked()
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    // From the app's picture cache, which start-up fills while the QML compiles
    // (firstFrame::prepareHome); fitted into the button, never enlarged.
    contentItem: RoundedPicture {
        source: button.source
        opacity: button.pressed ? 0.6 : 1
    }

    background: FocusRing {
        inset: -4
        cornerRadius: width / 2
        shown: button.visualFocus
        border.color: Theme.onDark
    }
}
