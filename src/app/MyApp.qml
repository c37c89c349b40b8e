import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The root of the app: application settings and the navigation stack of the two routes.
Item {
    id: app

    readonly property alias stack: stack
    readonly property alias layout: layout
    // The detail screen beside the list in a wide window; null while no build is open there.
    readonly property alias pane: pane
    // The build shown in the pane, and where its screen stood when it moves to or from it.
    property var paneRecord: null
    property real paneScroll: 0
    property var paneFocus: null
    readonly property bool paneEnabled: true

    PaneLayout {
        id: layout

        width: app.width
        // Crossing the width keeps the open build: pane and pushed screen trade places.
        onWideChanged: app.fitLayout()
    }

    function fitLayout() {
        const detail = stack.currentItem as AppDetail
        if (!app.paneEnabled)
            return
        if (layout.wide && stack.depth === 2 && detail) {
            const record = detail.routeArgument
            app.paneScroll = detail.scrollY
            app.paneFocus = app.focusReturns.pop() ?? null
            stack.pop(StackView.Immediate)
            app.paneRecord = record
        } else if (!layout.wide && app.paneRecord !== null) {
            const record = app.paneRecord
            const shown = pane.item as AppDetail
            const scroll = shown ? shown.scrollY : 0
            app.focusReturns.push(app.paneFocus ?? { "item": null, "ring": false })
            app.paneFocus = null
            app.paneRecord = null
            stack.push(String(AppContext.router.screenUrl("/app-detail")),
                       { "routeName": "/app-detail", "routeArgument": record },
                       StackView.Immediate)
            const pushed = stack.currentItem as AppDetail
            if (pushed)
                pushed.scrollY = scroll
        }
    }
    function closePane() {
        const back = app.paneFocus
        app.paneFocus = null
        app.paneRecord = null
        app.pendingFocus = back
        app.returnFocus()
    }

    // For each screen pushed over another, the control that had the keyboard focus below it
    // and whether its ring showed: closing the screen gives the focus back to it.
    property var focusReturns: []
    property var pendingFocus: null

    // Whether a focused control shows its ring (a control's visualFocus; an item's is its focus).
    function showsRing(control) {
        return control !== null && control.visualFocus === true
    }
    function rememberFocus() {
        const item = app.Window.activeFocusItem
        app.focusReturns.push({ "item": item, "ring": app.showsRing(item) })
    }
    function returnFocus() {
        const back = app.pendingFocus
        app.pendingFocus = null
        if (back && back.item && back.item.visible) {
            back.item.forceActiveFocus(back.ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
            // The screen below may have given it the focus back already, for another reason:
            // a control shows its ring by the reason.
            if (back.ring && back.item["focusReason"] !== undefined)
                back.item["focusReason"] = Qt.TabFocusReason
        }
    }

    // The home screen at the bottom of the stack.
    readonly property HomeScaffold home: stack.depth > 0 ? stack.get(0) as HomeScaffold : null

    // The focus never gets lost, a focused control is in sight, and F6 goes round the header,
    // the list and the pane (or the screen pushed over them).
    FocusKeeper {
        id: focusKeeper

        window: app.Window.window
        regions: [app.home ? app.home.appBar : null, app.home ? app.home.shownPage : null,
                  pane.item, stack.depth > 1 ? stack.currentItem : null]
        onEnterRequested: region => {
            const list = region as HomeList
            if (list)
                list.focusEntry()
        }
    }
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.NextRegion)
        onActivated: focusKeeper.nextRegion()
    }
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.PreviousRegion)
        onActivated: focusKeeper.previousRegion()
    }

    Material.theme: Theme.darkScheme ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary

    StackView {
        id: stack

        // The search page fades in over the screen below it (which stays in place); the
        // routes slide as usual.
        property bool fade: false
        readonly property int duration: fade ? 300 : 200

        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: app.paneRecord !== null ? layout.listWidth : app.width
        // StackView takes a screen by its URL text, not by a url value.
        initialItem: String(AppContext.router.screenUrl(AppContext.router.initialRoute))
        focus: true

        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.fade ? 0 : 0.5 * stack.width; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.fade ? 0 : -0.5 * stack.width; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: stack.fade ? 1 : 0; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: stack.fade ? 0 : -0.5 * stack.width; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: stack.fade ? 1 : 0; to: 1; duration: stack.duration; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.fade ? 0 : 0.5 * stack.width; duration: stack.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: stack.duration; easing.type: Easing.OutCubic }
        }
    }

    Connections {
        function onPushRequested(route, screen, argument) {
            // Wide, a build opened from the list shows beside it; another one replaces it.
            if (app.paneEnabled && layout.wide && stack.depth === 1 && route === "/app-detail") {
                if (app.paneRecord === null) {
                    const item = app.Window.activeFocusItem
                    app.paneFocus = { "item": item, "ring": app.showsRing(item) }
                }
                app.paneScroll = 0
                app.paneRecord = null
                app.paneRecord = argument
                return
            }
            stack.fade = false
            app.rememberFocus()
            stack.push(screen.toString(), { "routeName": route, "routeArgument": argument })
        }
        function onPopRequested() {
            if (stack.depth === 1 && app.paneRecord !== null) {
                app.closePane()
            } else if (stack.depth > 1) {
                stack.fade = (stack.currentItem as SearchPage)?.fadesIn === true
                app.pendingFocus = app.focusReturns.pop() ?? null
                stack.pop()
                if (!stack.busy)
                    app.returnFocus()
            }
        }

        target: AppContext.router
    }

    Connections {
        function onOpenRequested(page) {
            stack.fade = true
            app.rememberFocus()
            stack.push(page.toString())
        }

        target: AppContext.search
    }

    // The pane beside the list: the detail screen of paneRecord.
    Loader {
        id: pane

        objectName: "detailPane"
        anchors.left: stack.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }
    // A new screen for each build shown there, made from the route's own file with its
    // record and scroll position as it is created.
    onPaneRecordChanged: {
        // The list marks the card of the build the pane shows.
        AppContext.router.openedBuild = app.paneRecord ?? AppContext.router.emptyRecord()
        if (app.paneRecord === null) {
            pane.source = ""
            return
        }
        pane.setSource(String(AppContext.router.screenUrl("/app-detail")),
                       { "inPane": true, "routeArgument": app.paneRecord,
                         "scrollY": app.paneScroll })
    }

    // The line between the list and the pane.
    Rectangle {
        anchors.left: stack.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        visible: pane.item !== null
        color: Theme.divider
    }

    // The screen below takes the focus back once the closing one has gone.
    Connections {
        function onBusyChanged() {
            if (!stack.busy && app.pendingFocus)
                app.returnFocus()
        }

        target: stack
    }

    // The back keys close the pane as its back control does.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Back)
        enabled: app.paneRecord !== null && stack.depth === 1
        onActivated: AppContext.router.pop()
    }

    // Ctrl+Q closes the window, which ends the program; also over a dialog.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Quit)
        context: Qt.ApplicationShortcut
        onActivated: app.Window.window.close()
    }

    // The desktop share's confirmation: small, at the bottom, gone by itself.
    Rectangle {
        objectName: "shareNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        width: noticeText.implicitWidth + 32
        height: noticeText.implicitHeight + 16
        radius: height / 2
        color: Theme.notice
        // Not where the control that copied confirms it beside itself.
        opacity: AppContext.shareNotice.shown && !AppContext.shareNotice.inPlace ? 1 : 0
        visible: opacity > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: noticeText.text
        // Read out while it shows, not found in the tree while it does not.
        Accessible.ignored: !visible

        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: noticeText
            anchors.centerIn: parent
            text: AppContext.shareNotice.text
            textFormat: Text.PlainText
            Accessible.ignored: true // the notice says it
            color: Theme.onDark
            font.pixelSize: Theme.fontBody
        }
    }
}
