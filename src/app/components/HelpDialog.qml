pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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

    // The dimmed barrier behind the dialog: a press on it closes the dialog, and so does its
    // accessible action; a screen reader reads it by name instead of an unnamed pane.
    Overlay.modal: Rectangle {
        objectName: "helpBarrier"
        color: dialog.Material.backgroundDimColor
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Dismiss")
        function accessiblePressAction() { dialog.close() }

        Behavior on opacity { NumberAnimation { duration: 150 } }
    }


    background: Rectangle {
        radius: 5
        color: Theme.surface
    }

    // Built at once rather than deferred (the ids below make it so): deferred, the content
    // missed the mouse's back button on Qt 6.4.
    // qmllint disable deferred-property-id
    contentItem: Flickable {
        // qmllint enable deferred-property-id
        id: flick

        implicitHeight: column.implicitHeight
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.heading
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }

        // Escape and the Back key are the popup's own; the other back keys close it as
        // well. The content holds the dialog's focus, so it hears them.
        focus: true
        Keys.onPressed: (event) => {
            if (Keyboard.matches(Keyboard.BackInPopup, event.key, event.modifiers)) {
                event.accepted = true
                dialog.close()
            }
        }

        // The mouse's back button inside the dialog.
        TapHandler {
            acceptedButtons: Qt.BackButton
            onTapped: dialog.close()
        }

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
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
            }
            Label {
                objectName: "helpText"
                width: parent.width
                text: dialog.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontLarge
                color: Theme.textBar
            }
        }
    }
}
