import QtQuick
import QtQuick.Controls
import Orvo

// A picture that can be clicked: the header's help and search icons.
AbstractButton {
    id: button

    property url source

    implicitWidth: 24
    implicitHeight: image.implicitWidth > 0 ? width * image.implicitHeight / image.implicitWidth : width
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button

    contentItem: Image {
        id: image

        source: button.source
        fillMode: Image.PreserveAspectFit
        opacity: button.pressed ? 0.6 : 1
    }
}
