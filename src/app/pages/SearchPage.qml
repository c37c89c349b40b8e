pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvo

// The search page: pushed over the home screen by Search.open(). Its behaviour is the
// SearchDelegate's; this file only lays it out.
Page {
    id: page

    // MyApp fades this page in and out instead of sliding it.
    readonly property bool fadesIn: true
    readonly property alias delegate: delegate
    // The search list while it is shown, else null.
    readonly property HomeList list: listLoader.item as HomeList

    focus: true
    background: Rectangle { color: Theme.surface }

    SearchDelegate {
        id: delegate
    }

    // The opening transition's progress is how far the page has faded in.
    Binding {
        target: delegate
        property: "transitionProgress"
        value: page.opacity
    }

    StackView.onActivated: delegate.openingFinished()

    Keys.onEscapePressed: delegate.close()
    Keys.onBackPressed: delegate.close()

    // Escape, Alt+Left, the Back key and Backspace outside the field (the field keeps its
    // own Backspace), and the mouse's back button, close the page as its back control does.
    readonly property bool keysActive: StackView.status === StackView.Active

    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Back)
        enabled: page.keysActive
        onActivated: delegate.close()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: delegate.close()
    }
    Repeater {
        model: [Keyboard.LineUp, Keyboard.LineDown, Keyboard.PageUp, Keyboard.PageDown,
                Keyboard.First, Keyboard.Last]

        Item {
            id: scrollKey

            required property int modelData

            Shortcut {
                sequences: Keyboard.sequences(scrollKey.modelData)
                enabled: page.keysActive && page.list !== null
                onActivated: page.list.keys.scroll(scrollKey.modelData)
            }
        }
    }

    Connections {
        function onFocusRequested() {
            field.forceActiveFocus()
        }
        function onUnfocusRequested() {
            field.focus = false
            page.forceActiveFocus()
        }

        target: delegate
    }

    header: ToolBar {
        objectName: "searchBar"
        height: 56
        Material.background: Theme.surface
        Material.foreground: Theme.textBar
        Material.elevation: 2
        z: 1

        // The faint shadow under the bar.
        Rectangle {
            anchors.top: parent.bottom
            width: parent.width
            height: 4
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.shadowTop }
                GradientStop { position: 1; color: Theme.shadowBottom }
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 4
            spacing: 4

            // buildLeading
            BackButton {
                objectName: "searchBack"
                progress: delegate.transitionProgress
                iconColor: Theme.textBar
                iconName: "searchLeadingIcon"
                onClicked: delegate.close()
            }

            TextField {
                id: field
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: qsTr("Search")
                text: delegate.query
                font.pixelSize: Theme.fontField
                topPadding: 0
                bottomPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                inputMethodHints: Qt.ImhNoPredictiveText
                EnterKey.type: Qt.EnterKeySearch
                background: Item {}
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Search")
                Accessible.editable: true
                Accessible.searchEdit: true
                // Typed, or set through the accessible interface (which writes `text`).
                onTextChanged: delegate.query = text
                onAccepted: delegate.submit()
                onActiveFocusChanged: delegate.setFieldFocused(activeFocus)
            }

            // buildActions: the clear button, or an element that takes no room.
            ToolButton {
                objectName: "searchClear"
                visible: delegate.clearShown
                ToolTip.text: qsTr("Clear")
                ToolTip.visible: hovered
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Clear")
                Accessible.ignored: !visible
                // Not an Accessible.onPressAction handler, which would list the action twice.
                function accessiblePressAction() { delegate.clear() }
                Keys.onReturnPressed: delegate.clear()
                Keys.onEnterPressed: delegate.clear()
                onClicked: delegate.clear()

                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    Repeater {
                        model: [45, -45]
                        Rectangle {
                            required property int modelData
                            anchors.centerIn: parent
                            width: 16
                            height: 2
                            radius: 1
                            rotation: modelData
                            color: Theme.textBar
                        }
                    }
                }
            }
        }
    }

    // Body: the suggestions view and the results view, cross-faded. Both show the one search
    // list of the current text (none for an empty text).
    Item {
        anchors.fill: parent

        // buildSuggestions
        Rectangle {
            objectName: "suggestionsView"
            anchors.fill: parent
            color: delegate.listShown ? Theme.page : "transparent"
            opacity: delegate.showingResults ? 0 : 1
            visible: opacity > 0

            Behavior on opacity { NumberAnimation { duration: 150 } }
        }

        // buildResults
        Rectangle {
            objectName: "resultsView"
            anchors.fill: parent
            color: delegate.listShown ? Theme.page : "transparent"
            opacity: delegate.showingResults ? 1 : 0
            visible: opacity > 0

            Behavior on opacity { NumberAnimation { duration: 150 } }
        }

        BoundLoader {
            id: listLoader
            objectName: "searchListLoader"
            anchors.fill: parent
            active: delegate.listShown
            sourceComponent: HomeList {
                objectName: "searchList"
                tab: delegate.listTab
                env: delegate.listEnv
                search: true
                query: delegate.listQuery
            }
        }
    }
}
