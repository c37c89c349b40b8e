import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The build list of one product line and environment (or the search page's results).
// Loads, events, paging, pull-to-refresh and the remembered position live in HomeListState.
//
// Not bound (`pragma ComponentBehavior: Bound`): Qt 6.4's ListView cannot build a bound header
// ("Component is not ready"). The header and the delegate read this file's ids, so qmllint's
// unqualified-access check is off for this file only.
// qmllint disable unqualified
Item {
    id: root

    property string tab
    property string env
    property bool search: false
    property var query
    // Height of the empty head item the home screen's pinned header covers.
    property real headerHeight: 0
    readonly property alias listView: listView
    readonly property alias listState: listState
    // The scroll keys and the focused card kept in sight (the owner binds the keys).
    readonly property alias keys: keys
    // Pixels scrolled from the top of the head item (for the header's shrink offset).
    readonly property real scrollOffset: listState.scrollOffset

    HomeListState {
        id: listState

        tab: root.tab
        env: root.env
        search: root.search
        query: root.query
        window: root.Window.window
        scroll.contentY: listView.contentY
        scroll.verticalOvershoot: listView.verticalOvershoot
        scroll.originY: listView.originY
        scroll.contentHeight: listView.contentHeight
        scroll.viewHeight: listView.height
        scroll.topMargin: listView.topMargin
        scroll.bottomMargin: listView.bottomMargin
        scroll.spacing: listView.spacing
        scroll.count: listView.count
        scroll.dragging: listView.dragging
        scroll.moving: listView.moving

        onLayoutRequested: listView.forceLayout()
    }

    Connections {
        target: listState.scroll

        function onContentYRequested(contentY) { listView.contentY = contentY }
    }

    ListKeys {
        id: keys

        list: listState
        active: listView.visible
        headerHeight: listView.headerItem ? listView.headerItem.height : 0

        onScrollToRequested: y => listView.contentY = y
        onPositionRequested: where => where === ListKeys.End ? listView.positionViewAtEnd() : listView.positionViewAtBeginning()
        onFocusInViewRequested: first => {
            focusInView.first = first
            focusInView.restart()
        }
    }

    // Once the view has built the cards it moved to: after this turn of the event loop.
    Timer {
        id: focusInView

        property bool first: false

        interval: 0
        onTriggered: root.focusCardInView(focusInView.first)
    }

    // Where the focus goes into the list (F6, or its focused card went with a reload): the
    // first card in sight of the cards as they are now.
    function focusEntry() {
        listView.forceLayout()
        root.focusCardInView(false)
    }

    // A control of the list's header took the focus from the keyboard: the list shows it.
    function revealTool(item: Item) {
        keys.cardFocused(item.mapToItem(listView.contentItem, 0, 0).y, item.height)
    }

    // The first card wholly in sight below the pinned header (where ListKeys.cardFocused
    // leaves a focused card) takes the focus, with its ring; `first`: the list's first card,
    // which stands just below the head item.
    function focusCardInView(first: bool) {
        const top = first ? -Infinity
                          : listView.contentY + keys.headerHeight + keys.revealMargin
        for (let index = first ? 0 : Math.max(0, listView.indexAt(1, top)); index < listView.count; ++index) {
            const row = listView.itemAtIndex(index) as BoundLoader
            if (!row)
                return
            const card = row.object as Item
            if (row.y >= top - 1 && card && card.activeFocusOnTab) {
                card.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }

    ListView {
        id: listView

        anchors.fill: parent
        model: listState
        // Build only the positions in view, and hand a card that leaves the view to the next
        // record that comes in (AppCardState starts over for a card of another build).
        cacheBuffer: 0
        reuseItems: true
        // Draggable also when the cards do not fill the list, so pull-to-refresh always works.
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds
        // The content stops at the edges and the pull past them is drawn by moving the whole
        // view: dragged content would be snapped back each time the list re-estimates its
        // length, cutting a pull-to-refresh short.
        boundsMovement: Flickable.StopAtBounds
        transform: Translate {
            y: -listView.verticalOvershoot
        }
        // Up and Down scroll the list (ListKeys), not a current-item highlight.
        keyNavigationEnabled: false
        onMovementEnded: listState.scroll.movementEnded()
        onDragEnded: listState.scroll.dragEnded()
        Accessible.role: Accessible.List
        Accessible.name: Tables.displayLabel(root.env)

        header: Item {
            width: listView.width
            height: root.headerHeight + (listTools.item ? (listTools.item as Item).height + 12 : 0)

            // The tools stand on a panel as wide as the cards: over the header's picture, the
            // grey and blue texts would not be readable.
            Rectangle {
                objectName: "listToolsPanel"
                visible: listTools.item !== null
                width: Math.min(parent.width - 10, Theme.cardMaxWidth)
                x: Math.max(5, Math.round((parent.width - width) / 2))
                y: root.headerHeight + 2
                height: listTools.item ? (listTools.item as Item).height + 8 : 0
                radius: 5
                color: Theme.surface
            }

            // What a catalogue server with build facts adds above the cards: the branch
            // chips, "关注" and the channel's latest link. Not even made for an older server,
            // so such a list is as it was (its tree, its first frame).
            Loader {
                id: listTools

                x: Math.max(5, Math.round((parent.width - width) / 2))
                y: root.headerHeight + 6
                width: Math.min(parent.width - 10, Theme.cardMaxWidth) - 14
                active: !root.search
                        && (listState.branches.length > 0 || listState.latestLink !== ""
                            || listState.followOffered)

                sourceComponent: Column {
                    objectName: "listTools"
                    width: listTools.width
                    spacing: 4

                    // The list's own header: "关注" and the channel's latest link, with the
                    // link's confirmation beside the control.
                    Flow {
                        id: listActions

                        objectName: "listHeaderActions"
                        width: parent.width
                        spacing: 4
                        visible: listState.followAvailable || listState.latestLink !== ""

                        TextButton {
                            id: followButton

                            objectName: "followButton"
                            visible: listState.followAvailable
                            text: listState.followed ? qsTr("已关注") : qsTr("关注")
                            name: listState.followName
                            // The button's own checked state is what the accessibility bus reads;
                            // it stays bound to the channel shown, also after a press toggled it.
                            checkable: true
                            checked: listState.followed
                            Accessible.checkable: true
                            Accessible.checked: listState.followed
                            onClicked: {
                                listState.toggleFollow()
                                followButton.checked = Qt.binding(() => listState.followed)
                            }
                            onActiveFocusChanged: if (activeFocus) root.revealTool(followButton)
                        }
                        TextButton {
                            id: copyButton

                            objectName: "copyLatestLinkButton"
                            visible: listState.latestLink !== ""
                            text: qsTr("复制最新链接")
                            onClicked: listState.copyLatestLink()
                            onActiveFocusChanged: if (activeFocus) root.revealTool(copyButton)
                        }
                        Label {
                            id: copiedNotice

                            objectName: "linkCopiedNotice"
                            height: copyButton.height
                            visible: listState.linkCopied
                            verticalAlignment: Text.AlignVCenter
                            text: AppContext.shareNotice.text
                            textFormat: Text.PlainText
                            color: Theme.textNote
                            font.pixelSize: Theme.fontNote
                            // Read out as it shows.
                            Accessible.role: Accessible.AlertMessage
                            Accessible.name: copiedNotice.text
                            Accessible.ignored: !copiedNotice.visible

                            AccessibleNotice {
                                item: copiedNotice
                            }
                        }
                    }

                    // The filter row: one chip a branch, the chosen one filled.
                    Flow {
                        id: chipRow

                        objectName: "branchChips"
                        width: parent.width
                        spacing: 6
                        visible: listState.branches.length > 0

                        Repeater {
                            model: listState.branches

                            AbstractButton {
                                id: chip

                                required property string modelData
                                required property int index
                                readonly property bool chosen: chip.index === 0
                                                               ? listState.branch === ""
                                                               : listState.branch === chip.modelData

                                objectName: "branchChip" + chip.index
                                text: chip.modelData
                                // A long name is cut with "…" inside the row, never past it.
                                width: Math.min(chip.implicitContentWidth + 24, chipRow.width)
                                implicitHeight: 28
                                activeFocusOnTab: true
                                // Checkable, the chosen one checked: a checkable control is a
                                // check box to a screen reader, with its checked state.
                                checkable: true
                                checked: chip.chosen
                                Accessible.name: qsTr("分支 ") + chip.modelData
                                Accessible.checkable: true
                                Accessible.checked: chip.chosen
                                Accessible.ignored: !visible
                                // Cut: the whole name shows on hover.
                                ToolTip.visible: chip.hovered
                                                 && chip.implicitContentWidth + 24 > chip.width
                                ToolTip.text: chip.modelData
                                ToolTip.delay: 500

                                function accessiblePressAction() {
                                    chip.clicked()
                                }
                                Keys.onReturnPressed: chip.clicked()
                                Keys.onEnterPressed: chip.clicked()
                                onClicked: {
                                    listState.chooseBranch(chip.modelData)
                                    // A click toggled it: it is checked while it is chosen.
                                    chip.checked = Qt.binding(() => chip.chosen)
                                }
                                onActiveFocusChanged: if (activeFocus) root.revealTool(chip)

                                contentItem: Text {
                                    objectName: "branchChipLabel"
                                    text: chip.modelData
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    font.pixelSize: Theme.fontNote
                                    font.weight: chip.chosen ? Font.Medium : Font.Normal
                                    color: chip.chosen ? Theme.textOnAction : Theme.textBody
                                }
                                background: Rectangle {
                                    objectName: "branchChipFill"
                                    radius: height / 2
                                    color: chip.chosen ? Theme.action
                                                       : chip.down ? Theme.cardButtonPressed
                                                                   : Theme.cardButton
                                    border.width: chip.chosen ? 0 : 1
                                    border.color: Theme.divider

                                    FocusRing {
                                        cornerRadius: height / 2
                                        shown: chip.visualFocus
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        delegate: BoundLoader {
            id: row

            required property string kind
            required property var record
            required property bool iconCard
            required property bool isNew
            required property int index
            // The row's place, for the scroll tracking's estimate of the list's end.
            readonly property int rowKey: listState.scroll.newRowKey()

            function placeRow() {
                listState.scroll.rowPlaced(row.rowKey, row.index, row.y, row.height)
            }

            width: listView.width
            // Keeps the row that takes the focus in sight.
            onActiveFocusChanged: if (row.activeFocus) keys.cardFocused(row.y, row.height)
            onIndexChanged: row.placeRow()
            onYChanged: row.placeRow()
            onHeightChanged: row.placeRow()
            Component.onCompleted: row.placeRow()
            Component.onDestruction: listState?.scroll?.rowDropped(row.rowKey)
            // A row in the pool is no built row of the list until it is reused.
            ListView.onPooled: {
                listState.scroll.rowDropped(row.rowKey)
                row.visible = false
            }
            ListView.onReused: {
                row.visible = true
                row.placeRow()
                cardOrder.cardReused()
            }
            sourceComponent: {
                switch (row.kind) {
                case "card":
                    return cardView
                case "loading":
                    return loadingView
                case "empty":
                    return emptyView
                case "failed":
                    return failedView
                case "full":
                    return fullView
                }
                return null
            }

            Component {
                id: cardView

                AppCard {
                    // Its width before it completes: its texts are laid out once.
                    width: row.width
                    appInfo: row.record
                    iconCard: row.iconCard
                    searchCard: root.search
                    isNew: row.isNew
                }
            }

            Component {
                id: loadingView

                Item {
                    id: loading

                    objectName: "loadingIndicator"
                    implicitHeight: 64

                    BusyIndicator {
                        anchors.centerIn: loading
                        running: true
                    }
                }
            }

            Component {
                id: fullView

                // The list holds all it ever will: says so instead of loading more.
                Label {
                    objectName: "listFull"
                    topPadding: 16
                    bottomPadding: 24
                    leftPadding: 16
                    rightPadding: 16
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontNote
                    text: listState.fullNotice
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: listState.fullNotice
                }
            }

            Component {
                id: emptyView

                EmptyCard {}
            }

            Component {
                id: failedView

                Column {
                    id: failure

                    objectName: "loadFailure"
                    topPadding: 48
                    bottomPadding: 48
                    spacing: 12
                    // A failed load is an alert: read out as it shows, both lines at once.
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: qsTr("无法连接到应用目录") + " " + listState.failure

                    AccessibleNotice {
                        item: failure
                        alert: true
                    }

                    Label {
                        width: failure.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("无法连接到应用目录")
                        font.pixelSize: Theme.fontLarge
                        Accessible.ignored: true
                    }
                    Label {
                        width: failure.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Theme.textMuted
                        text: listState.failure
                        textFormat: Text.PlainText
                        Accessible.ignored: true
                    }
                    // Drawn by the app itself: the stock button's raised look is a shader
                    // effect, which the software renderer leaves out.
                    PillButton {
                        anchors.horizontalCenter: failure.horizontalCenter
                        text: qsTr("重试")
                        fill: Theme.action
                        textColor: Theme.textOnAction
                        activeFocusOnTab: true
                        onClicked: listState.retry()
                    }
                }
            }
        }
    }

    // The wheel scrolls the list itself; the scroll tracking only hears that it turned.
    MouseArea {
        anchors.fill: listView
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            listState.scroll.wheelTurned()
            wheel.accepted = false
        }
    }

    CardOrder {
        id: cardOrder

        content: listView.contentItem
    }

    BusyIndicator {
        objectName: "refreshIndicator"
        anchors.horizontalCenter: root.horizontalCenter
        y: root.headerHeight + 8
        running: listState.refreshing
        visible: listState.refreshing || listState.pullDistance > 0
        opacity: listState.refreshing ? 1 : Math.min(1, listState.pullDistance / listState.pullThreshold)
    }

    // A load failed while the cards stayed: say so over them until the next load succeeds.
    Rectangle {
        id: notice

        objectName: "loadNotice"

        anchors.horizontalCenter: root.horizontalCenter
        anchors.bottom: root.bottom
        anchors.bottomMargin: 16
        width: Math.min(root.width - 32, noticeText.implicitWidth + 24)
        height: noticeText.height + 16
        radius: 4
        color: Theme.listNotice
        visible: listState.noticeShown

        Accessible.role: Accessible.AlertMessage
        Accessible.name: listState.notice
        Accessible.ignored: !notice.visible

        Text {
            id: noticeText

            x: 12
            y: 8
            width: notice.width - 24
            text: listState.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: Theme.fontNote
            color: Theme.onDark
        }
    }
}
