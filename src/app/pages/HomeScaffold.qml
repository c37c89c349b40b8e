pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The home screen (route "/"): page colour, the product line's background picture, and the
// pinned header over the paged environment lists; the product-line bar at the bottom.
// Every rule is in HomeScaffoldState and its TabController.
Page {
    id: root

    property string routeName: "/"
    property var routeArgument

    readonly property alias home: home
    readonly property alias pages: pages
    readonly property alias appBar: appBar
    // One slot a tab; a slot's `page` is its list while it exists.
    readonly property alias pageSlots: pageRepeater
    readonly property alias backgroundPicture: backgroundImage

    // The page that is shown, or null while it is being created. The shown slot sets it.
    property HomeList shownPage: null

    function currentPage() {
        return root.shownPage
    }

    padding: 0
    focus: true

    HomeScaffoldState {
        id: home

        title: MyAppSettings.title
        windowSize: Qt.size(root.Window.width, root.Window.height)
    }

    // Tab follows the order of the screen's children, and a page puts its footer before its
    // content: the product-line bar goes after the lists, where it is read.
    ReadAfter {
        item: root.footer
        after: root.contentItem
    }

    background: Rectangle {
        color: Theme.page
    }

    Image {
        id: backgroundImage

        objectName: "homeBackground"
        x: 0
        y: home.backgroundTop
        width: root.width
        height: 190
        source: home.backgroundSource
        // Decoded on the image thread: the band is not worth holding the first frame for.
        asynchronous: true
        fillMode: Image.Stretch

        Rectangle {
            anchors.fill: parent
            color: Theme.pictureScrim
        }
    }

    // Declared before the lists so that Tab reaches the header's icons and tabs first (the
    // focus chain follows the order of declaration); drawn above them.
    AppBar {
        id: appBar

        z: 1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        productKey: home.productKey
        productTitle: home.productTitle
        environment: home.environment
        shrinkOffset: home.shrinkOffset
        tabBar: root.environmentTabBar
    }

    Flickable {
        id: pages

        objectName: "homePages"
        anchors.fill: parent
        contentWidth: pageRow.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: !home.tabController.indexIsChanging
        clip: true
        Accessible.role: Accessible.PageTabList
        Accessible.name: Tables.displayLabel(home.environment)

        onContentXChanged: {
            if (width > 0)
                home.tabController.viewMoved(contentX / width)
        }
        onDraggingChanged: {
            if (!dragging && width > 0) {
                const velocity = horizontalVelocity / width
                cancelFlick()
                home.tabController.dragEnded(contentX / width, velocity)
            }
        }
        onWidthChanged: {
            if (!pageAnimation.running)
                contentX = home.tabController.index * width
        }

        Row {
            id: pageRow

            height: pages.height

            Repeater {
                id: pageRepeater

                model: home.tabLabels

                delegate: Item {
                    id: slot

                    required property int index
                    required property string modelData
                    readonly property HomeList page: loader.item as HomeList

                    width: home.tabController.slotWidths[slot.index] * pages.width
                    height: pageRow.height
                    clip: true

                    BoundLoader {
                        id: loader

                        width: pages.width
                        height: parent.height
                        // Created when it comes into view, discarded when it leaves.
                        active: home.tabController.livePages[slot.index]
                        sourceComponent: HomeList {
                            objectName: "homeList"
                            tab: home.productKey
                            env: slot.modelData
                            headerHeight: appBar.state.maxExtent
                        }
                        onLoaded: home.pageScrolled(slot.index, slot.page.scrollOffset)
                        onActiveChanged: {
                            if (!active)
                                home.pageScrolled(slot.index, 0)
                        }
                    }

                    Binding {
                        target: root
                        property: "shownPage"
                        value: slot.page
                        when: slot.index === home.tabController.index
                        restoreMode: Binding.RestoreNone
                    }

                    Connections {
                        function onScrollOffsetChanged() {
                            home.pageScrolled(slot.index, slot.page.scrollOffset)
                        }

                        target: slot.page
                        ignoreUnknownSignals: true
                    }

                    Connections {
                        function onLoadStateChanged() {
                            const state = slot.page.listState
                            if (!state.isLoading)
                                home.pageLoaded(slot.index, state.count)
                        }

                        target: slot.page ? slot.page.listState : null
                        ignoreUnknownSignals: true
                    }
                }
            }
        }
    }

    NumberAnimation {
        id: pageAnimation

        target: pages
        property: "contentX"
        duration: home.tabController.animationDuration
        easing.type: Easing.OutCubic
        onFinished: home.tabController.scrollFinished()
    }

    Connections {
        function onScrollRequested(position, animated) {
            pageAnimation.stop()
            const x = position * pages.width
            if (animated && pages.contentX !== x) {
                pageAnimation.to = x
                pageAnimation.start()
            } else {
                pages.contentX = x
                if (animated)
                    home.tabController.scrollFinished()
            }
        }

        target: home.tabController
    }

    // `_tabbar`: the environment tabs, placed by the header along its bottom edge.
    property Item environmentTabBar: Flickable {
        id: tabBarView

        // Scrolls the bar, as little as it can, until the tab is wholly in sight.
        function reveal(tab: Item) {
            tabBarView.contentX = home.tabController.tabBarOffset(
                        tab.x, tab.width, tabBarView.width, tabBarView.contentX,
                        tabBarView.contentWidth)
        }

        objectName: "environmentTabBar"
        // The environment tabs and the product-line bar say which one is shown the same way:
        // a page tab list whose current tab is selected (no checked state).
        Accessible.role: Accessible.PageTabList
        width: parent ? parent.width : 0
        height: 40
        contentWidth: tabRow.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: tabRow

            height: 40
            leftPadding: 4
            rightPadding: 4

            Repeater {
                id: tabRepeater

                model: home.tabLabels

                // A TabButton, whose own role is a page tab (set again when a screen reader
                // connects), neither checkable nor checked: being shown is its selected state.
                delegate: TabButton {
                    id: tabButton

                    required property int index
                    required property string modelData

                    // Not `checked`: a checked state would tell a screen reader this is a
                    // toggle.
                    readonly property bool current: home.tabController.index === tabButton.index

                    objectName: "tab_" + modelData
                    checkable: false
                    padding: 0
                    width: implicitContentWidth + 32
                    height: 40
                    Accessible.role: Accessible.PageTab
                    Accessible.name: home.tabTexts[tabButton.index]
                    Accessible.selected: tabButton.current
                    // A page tab has no press action of its own: the handler lists it, once.
                    Accessible.onPressAction: tabButton.clicked()
                    Keys.onReturnPressed: tabButton.clicked()
                    Keys.onEnterPressed: tabButton.clicked()
                    onClicked: home.tabController.animateTo(tabButton.index)
                    // The focused tab and the selected one stay in sight in a narrow window.
                    onActiveFocusChanged: if (tabButton.activeFocus) tabBarView.reveal(tabButton)
                    onCurrentChanged: if (tabButton.current) tabBarView.reveal(tabButton)

                    // The label fills the button with its text centred; the indicator is as
                    // wide as the text.
                    contentItem: Label {
                        text: home.tabTexts[tabButton.index]
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.fontLarge
                        color: Theme.onDark
                        opacity: tabButton.current ? 1 : Theme.tabInactiveOpacity

                        Rectangle {
                            objectName: "tabIndicator"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 4
                            width: parent.contentWidth
                            height: 2
                            color: Theme.onDark
                            visible: tabButton.current
                        }
                    }
                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            color: Theme.onDark
                            opacity: tabButton.visualFocus ? 0.2 : 0
                        }
                        FocusRing {
                            inset: 2
                            border.color: Theme.onDark
                            shown: tabButton.visualFocus
                        }
                    }
                }
            }
        }
    }

    footer: Rectangle {
        objectName: "bottomBar"
        implicitHeight: 58
        color: Theme.surface

        Row {
            anchors.fill: parent
            Accessible.role: Accessible.PageTabList

            Repeater {
                model: home.barItems

                delegate: TabButton {
                    id: barItem

                    required property int index
                    required property var modelData

                    objectName: "bar_" + modelData.key
                    checkable: false
                    padding: 0
                    width: parent.width / 5
                    height: parent.height
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.text
                    Accessible.selected: modelData.selected
                    Accessible.onPressAction: barItem.clicked()
                    Keys.onReturnPressed: barItem.clicked()
                    Keys.onEnterPressed: barItem.clicked()
                    onClicked: home._onBottomNavigationBarTapped(barItem.index)

                    contentItem: Column {
                        topPadding: 6
                        spacing: 2

                        // From the app's picture cache, which start-up fills while the QML
                        // compiles (firstFrame::prepareHome): not decoded in the first frame.
                        RoundedPicture {
                            objectName: "barIcon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 28
                            height: 28
                            source: barItem.modelData.icon
                        }
                        Label {
                            objectName: "barLabel"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: barItem.modelData.text
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontSmall
                            color: barItem.modelData.selected ? Theme.action : Theme.textInactive
                        }
                    }
                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            color: Material.primary
                            opacity: barItem.visualFocus ? 0.12 : 0
                        }
                        FocusRing {
                            inset: 2
                            shown: barItem.visualFocus
                        }
                    }
                }
            }
        }
    }

    // The keyboard (which key does what: Keyboard). Only while this screen is the one shown;
    // a modal dialog over it blocks them.
    readonly property bool keysActive: StackView.status === StackView.Active

    Shortcut {
        sequences: Keyboard.sequences(Keyboard.OpenSearch)
        enabled: root.keysActive
        onActivated: appBar.state.openSearch()
    }
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.NextTab)
        enabled: root.keysActive
        onActivated: {
            home.nextTab()
            root.focusShownTab()
        }
    }
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.PreviousTab)
        enabled: root.keysActive
        onActivated: {
            home.previousTab()
            root.focusShownTab()
        }
    }
    // The list that had the focus moves out of sight: the tab of the list now shown takes it,
    // as a tab the user had focused moves on with the key.
    function focusShownTab() {
        let inside = false
        for (let item = root.Window.activeFocusItem; item && !inside; item = item.parent)
            inside = item === pages || item === tabRow
        if (!inside)
            return
        const tab = tabRepeater.itemAt(home.tabController.index)
        if (tab)
            tab.forceActiveFocus(Qt.TabFocusReason)
    }
    Repeater {
        model: 5

        Item {
            id: productKey

            required property int index

            Shortcut {
                sequences: Keyboard.sequences(Keyboard.product(productKey.index))
                enabled: root.keysActive
                onActivated: home._onBottomNavigationBarTapped(productKey.index)
            }
        }
    }
    Repeater {
        model: [Keyboard.LineUp, Keyboard.LineDown, Keyboard.PageUp, Keyboard.PageDown,
                Keyboard.First, Keyboard.Last]

        Item {
            id: scrollKey

            required property int modelData

            Shortcut {
                sequences: Keyboard.sequences(scrollKey.modelData)
                enabled: root.keysActive
                onActivated: {
                    const page = root.currentPage()
                    if (page)
                        page.keys.scroll(scrollKey.modelData)
                }
            }
        }
    }
    // A mouse wheel cannot pull past the top, so the keyboard refreshes the shown list.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Refresh)
        enabled: root.keysActive
        onActivated: {
            const page = root.currentPage()
            if (page)
                page.listState.refresh()
        }
    }
}
