import QtQuick
import QtQuick.Controls
import Orvo

// The help dialog of the header: what the six environments mean. Modal, no title, no buttons;
// a click outside or Escape closes it, and its text scrolls when the window is small.
Popup {
    id: dialog

    property string heading
    property string text

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    modal: true
    focus: true
    padding: 20
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    background: Rectangle {
        radius: 5
        color: "white"
    }

    contentItem: Flickable {
        id: flick

        implicitHeight: column.implicitHeight
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.heading
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }

        Column {
            id: column

            width: flick.width
            spacing: 12

            Label {
                objectName: "helpHeading"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: dialog.heading
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.Bold
            }
            Label {
                objectName: "helpText"
                width: parent.width
                text: dialog.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: "#ff616161"
            }
        }
    }
}
