pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// The collapsing header. Every number comes from AppBarState; this file only places layers.
Item {
    id: root

    property alias productKey: bar.productKey
    property alias productTitle: bar.productTitle
    property alias environment: bar.environment
    property alias shrinkOffset: bar.shrinkOffset
    // The home screen's environment tab bar, placed unchanged along the bottom edge.
    property Item tabBar
    readonly property alias state: bar
    // The help dialog, once the help has been opened (see AppBarState.helpNeeded).
    readonly property alias helpDialog: helpLoader.dialog

    // Whether a focused control shows its ring (its visualFocus).
    function showsRing(control) {
        return control !== null && control.visualFocus === true
    }

    implicitHeight: bar.height
    height: bar.height
    clip: true

    AppBarState {
        id: bar
    }

    // The header takes every press in its area, so a tap on it never reaches the cards that
    // scroll under it; only its icons and tabs (above this) act on presses. The wheel passes.
    MouseArea {
        objectName: "appBarPressGuard"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    // 1. background, only when fully collapsed: the home background's lower 110
    Image {
        objectName: "appBarBackground"
        x: 0
        y: bar.backgroundTop
        width: root.width
        height: bar.backgroundHeight
        visible: bar.backgroundVisible
        source: bar.backgroundVisible ? bar.backgroundSource : ""
        // Decoded on the image thread: the band is not worth holding the first frame for.
        asynchronous: true
        fillMode: Image.Stretch

        Rectangle {
            anchors.fill: parent
            color: Theme.pictureScrim
        }
    }

    // 2. big logo
    Image {
        id: bigLogo

        objectName: "appBarBigLogo"
        x: 0
        y: bar.bigLogoTop
        width: bar.bigLogoWidth
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        source: bar.bigLogoSource
        // Faint, like the band it lies on: decoded on the image thread, not worth holding the
        // first frame for.
        asynchronous: true
        fillMode: Image.Stretch
    }

    // 3. expanded title row: the title takes the width the icons leave (a Row, not a
    // RowLayout: the layouts module is not worth loading before the first frame for one row)
    Row {
        id: titleRow

        objectName: "appBarTitleRow"
        x: 0
        y: bar.titleRowTop
        width: root.width
        rightPadding: 12
        opacity: bar.titleRowOpacity
        // An invisible row catches no clicks, takes no focus and is not read out.
        visible: opacity > 0
        enabled: opacity > 0
        spacing: 8

        AppIcon {
            id: titleIcon

            record: bar.tileRecord
            size: 42
            framed: false
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: "appBarTitle"
            Accessible.ignored: !visible
            width: Math.max(0, titleRow.width - titleRow.rightPadding - titleIcon.width
                            - helpButton.width - searchButton.width - 3 * titleRow.spacing)
            anchors.verticalCenter: parent.verticalCenter
            text: bar.titleText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.onDark
            font.pixelSize: Theme.fontTitle
        }
        ImageButton {
            id: helpButton

            objectName: "appBarHelp"
            source: bar.helpIconSource
            implicitWidth: 24
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: bar.helpHeading
            onClicked: bar.openHelp()
        }
        ImageButton {
            id: searchButton

            objectName: "appBarSearch"
            source: bar.searchIconSource
            implicitWidth: 24
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: qsTr("Search")
            onClicked: bar.openSearch()
        }
    }

    // 4. compact bar: title centred between two equal cells, small search icon at the right
    Item {
        id: compactBar

        objectName: "appBarCompact"
        x: 0
        width: root.width
        height: 30
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        opacity: bar.compactBarOpacity
        visible: opacity > 0
        enabled: opacity > 0

        Label {
            objectName: "appBarCompactTitle"
            Accessible.ignored: !visible
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * 44)
            horizontalAlignment: Text.AlignHCenter
            text: bar.titleText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.onDark
            font.pixelSize: Theme.fontHeading
        }
        ImageButton {
            objectName: "appBarCompactSearch"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            source: bar.searchIconSource
            implicitWidth: 20
            Accessible.name: qsTr("Search")
            onClicked: bar.openSearch()
        }
    }

    // 5. tab bar
    Item {
        id: tabSlot

        x: 0
        width: root.width
        height: root.tabBar ? root.tabBar.height : 0
        anchors.bottom: parent.bottom
        children: root.tabBar ? [root.tabBar] : []
    }

    // The help dialog, made the first time the help opens (AppBarState.helpNeeded).
    BoundLoader {
        id: helpLoader

        readonly property HelpDialog dialog: helpLoader.object as HelpDialog
        // The control that had the focus when the help opened, and whether its ring showed:
        // it takes the focus back when the dialog closes.
        property Item opener
        property bool openerRing

        active: bar.helpNeeded
        sourceComponent: HelpDialog {
            heading: bar.helpHeading
            text: bar.helpText
            onAboutToHide: bar.helpClosed()
            onClosed: {
                const opener = helpLoader.opener
                helpLoader.opener = null
                if (opener && opener.visible) {
                    opener.forceActiveFocus(helpLoader.openerRing ? Qt.TabFocusReason
                                                                  : Qt.OtherFocusReason)
                    if (helpLoader.openerRing && opener["focusReason"] !== undefined)
                        opener["focusReason"] = Qt.TabFocusReason
                }
            }
        }
    }

    // helpNeeded turns true before helpOpen does: the dialog exists when it is told to open.
    Connections {
        function onHelpOpenChanged() {
            if (bar.helpOpen) {
                const focused = root.Window.activeFocusItem
                helpLoader.opener = focused
                helpLoader.openerRing = root.showsRing(focused)
                helpLoader.dialog.open()
            }
            else
                helpLoader.dialog.close()
        }

        target: bar
    }
}
