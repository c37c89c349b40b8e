pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Orvo

// One build as a card: header row (only in the "最新" list), logo, version and time, the
// download button and the foldable release notes. All rules live in AppCardState.
Item {
    id: card

    property var appInfo
    property bool iconCard: false
    // Set by the search page's list: the version line names the build's environment too.
    property bool searchCard: false
    // Came by following and not seen yet: the "新" badge before the version.
    property bool isNew: false

    readonly property alias cardState: rules

    implicitWidth: 360
    implicitHeight: panel.height + 5

    // The card itself is a stop of the focus chain (then its "下载"): Enter or Space open
    // its detail screen, as a tap on it and its accessible press action do.
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: rules.cardName
    // Out of the tree while not shown, as each of its controls below: a pooled card is no
    // second node for its build.
    Accessible.ignored: !visible
    // The build the pane beside the list shows.
    Accessible.selected: cardOpenMark.visible
    Accessible.onPressAction: rules.openDetail()
    Keys.onReturnPressed: rules.openDetail()
    Keys.onEnterPressed: rules.openDetail()
    Keys.onSpacePressed: rules.openDetail()

    AppCardState {
        id: rules

        record: card.appInfo
        iconCard: card.iconCard
        searchCard: card.searchCard
        isNew: card.isNew
    }

    Rectangle {
        id: panel

        objectName: "cardPanel"
        // A readable width at most, centred in a wide list.
        width: Math.min(card.width - 10, Theme.cardMaxWidth)
        x: Math.max(5, Math.round((card.width - panel.width) / 2))
        height: content.height + 2 * content.y
        radius: 5
        color: Theme.surface

        // Marks the build the pane beside the list shows: a bar along the card's left edge.
        Rectangle {
            id: cardOpenMark

            objectName: "cardOpenMark"
            width: 4
            height: panel.height - 2 * panel.radius
            y: panel.radius
            radius: 2
            color: Theme.action
            visible: AppContext.router.sameBuild(AppContext.router.openedBuild, rules.record)
        }

        FocusRing {
            objectName: "cardFocusRing"
            cornerRadius: 6
            shown: card.activeFocus
        }

        Column {
            id: content

            x: 12
            y: 10
            width: panel.width - 2 * content.x
            spacing: 8

            BoundLoader {
                id: headerSlot

                width: content.width
                active: rules.iconCard
                visible: headerSlot.active
                sourceComponent: Item {
                    id: headerRow

                    objectName: "headerRow"
                    height: 26

                    Accessible.role: Accessible.Button
                    Accessible.name: rules.headerText + " " + rules.otherVersionsText
                    Accessible.ignored: !visible
                    function accessiblePressAction() { rules.tapHeader() }

                    Text {
                        objectName: "headerTitle"
                        anchors.left: headerRow.left
                        anchors.right: other.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: headerRow.verticalCenter
                        text: rules.headerText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontBody
                        font.weight: Font.Medium
                        color: Theme.textCardName
                    }

                    Row {
                        id: other

                        anchors.right: headerRow.right
                        anchors.verticalCenter: headerRow.verticalCenter
                        spacing: 2

                        Text {
                            objectName: "otherVersions"
                            anchors.verticalCenter: other.verticalCenter
                            text: rules.otherVersionsText
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontSmall
                            color: Theme.textMuted
                        }

                        Text {
                            objectName: "otherVersionsArrow"
                            anchors.verticalCenter: other.verticalCenter
                            text: "›"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontLarge
                            color: Theme.textMuted
                        }
                    }

                    MouseArea {
                        anchors.fill: headerRow
                        onClicked: rules.tapHeader()
                    }
                }
            }

            Item {
                id: mainRow

                width: content.width
                height: Math.max(logoSlot.height, textBlock.height, button.height)

                BoundLoader {
                    id: logoSlot

                    anchors.verticalCenter: mainRow.verticalCenter
                    active: rules.iconCard
                    visible: logoSlot.active
                    width: logoSlot.active ? 48 : 0
                    height: logoSlot.active ? 48 : 0
                    sourceComponent: AppIcon {
                        id: logo

                        objectName: "logo"
                        record: rules.record
                        size: 48
                        framed: true

                        Accessible.role: Accessible.Button
                        Accessible.name: rules.headerText
                        Accessible.ignored: !visible
                        function accessiblePressAction() { rules.openDetail() }

                        MouseArea {
                            anchors.fill: logo
                            onClicked: rules.openDetail()
                        }
                    }
                }

                Item {
                    id: textBlock

                    objectName: "textBlock"
                    anchors.left: logoSlot.right
                    anchors.leftMargin: logoSlot.active ? 10 : 0
                    anchors.right: button.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: mainRow.verticalCenter
                    // Bound, not left to a positioner: the list measures a card as soon as
                    // it is built, before any polish pass.
                    height: version.height + 4 + time.height

                    Accessible.role: Accessible.Button
                    Accessible.name: rules.versionText + " " + rules.timeText
                    Accessible.ignored: !visible
                    function accessiblePressAction() { rules.openDetail() }

                    Rectangle {
                        id: newBadge

                        objectName: "newBadge"
                        visible: rules.isNew
                        y: 2
                        width: visible ? newLabel.implicitWidth + 8 : 0
                        height: newLabel.implicitHeight + 2
                        radius: 3
                        color: Theme.action

                        Text {
                            id: newLabel

                            anchors.centerIn: parent
                            text: rules.newText
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontSmall
                            font.weight: Font.Medium
                            color: Theme.surface
                        }
                    }

                    Text {
                        id: version

                        objectName: "version"
                        x: newBadge.visible ? newBadge.width + 6 : 0
                        width: textBlock.width - version.x
                        text: rules.versionText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontCardTitle
                        font.weight: Font.Medium
                        color: Theme.textCardTitle
                    }

                    Text {
                        id: time

                        objectName: "time"
                        y: version.height + 4
                        width: textBlock.width
                        text: rules.timeText
                        textFormat: Text.PlainText
                        // Wraps in a narrow list: the branch at its end stays readable.
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                    }

                    MouseArea {
                        anchors.fill: textBlock
                        onClicked: rules.openDetail()
                    }
                }

                AbstractButton {
                    id: button

                    objectName: "downloadButton"
                    anchors.right: mainRow.right
                    anchors.verticalCenter: mainRow.verticalCenter
                    // Wide enough for "下载中 99%" while it runs.
                    width: Math.max(70, button.implicitContentWidth + 16)
                    height: 30
                    enabled: true
                    text: rules.downloadLabel

                    Accessible.role: Accessible.Button
                    // Says which build: the first page holds several "下载".
                    Accessible.name: rules.downloadName
                    Accessible.ignored: !visible
                    // Not an Accessible.onPressAction handler, which would list the action
                    // twice (so for the buttons below).
                    function accessiblePressAction() { rules.download() }
                    Keys.onReturnPressed: rules.download()
                    Keys.onEnterPressed: rules.download()

                    onClicked: rules.download()

                    background: Rectangle {
                        radius: height / 2
                        color: button.pressed ? Theme.cardButtonPressed : Theme.cardButton

                        FocusRing {
                            cornerRadius: height / 2
                            shown: button.visualFocus
                        }
                    }

                    contentItem: Text {
                        objectName: "downloadLabel"
                        text: button.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: rules.labelIsSmall ? 12 : 14
                        font.weight: Font.Medium
                        color: Theme.action
                    }
                }
            }

            // How the download ended (or "取消" while it runs), until the user acts on it.
            BoundLoader {
                id: outcomeSlot

                width: content.width
                active: rules.outcomeShown
                visible: outcomeSlot.active
                sourceComponent: Item {
                    id: outcome

                    objectName: "outcomeRow"
                    height: Math.max(outcomeText.implicitHeight, outcomeActions.height)

                    Text {
                        id: outcomeText

                        objectName: "outcomeText"
                        anchors.left: outcome.left
                        anchors.right: outcomeActions.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: outcome.verticalCenter
                        text: rules.outcomeText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontSmall
                        color: rules.failed ? Theme.error : Theme.textNote
                        // A failure is an alert, read out when it shows.
                        Accessible.role: rules.failed ? Accessible.AlertMessage
                                                      : Accessible.StaticText
                        Accessible.name: rules.outcomeText
                        Accessible.ignored: !visible

                        AccessibleNotice {
                            item: outcomeText
                            alert: rules.failed
                        }
                    }

                    Row {
                        id: outcomeActions

                        anchors.right: outcome.right
                        anchors.verticalCenter: outcome.verticalCenter
                        spacing: 4

                        TextButton {
                            objectName: "cancelButton"
                            visible: rules.cancellable
                            text: qsTr("取消")
                            name: rules.actionName(qsTr("取消下载"))
                            onClicked: rules.cancelDownload()
                        }
                        TextButton {
                            objectName: "openButton"
                            visible: rules.openable
                            text: qsTr("打开")
                            name: rules.actionName(qsTr("打开"))
                            onClicked: rules.openFile()
                        }
                        TextButton {
                            objectName: "showInFolderButton"
                            visible: rules.succeeded
                            text: qsTr("在文件夹中显示")
                            name: rules.actionName(qsTr("在文件夹中显示"))
                            onClicked: rules.showInFolder()
                        }
                        TextButton {
                            objectName: "retryButton"
                            visible: rules.failed
                            text: qsTr("重试")
                            name: rules.actionName(qsTr("重试"))
                            onClicked: rules.download()
                        }
                    }
                }
            }

            Item {
                id: notesArea

                objectName: "notesArea"
                width: content.width
                height: notes.height

                // Text to read, not a button; where the notes are cut, its press action
                // unfolds them, as a click does.
                Accessible.role: Accessible.StaticText
                Accessible.name: rules.notesText
                Accessible.ignored: !visible
                Accessible.onPressAction: rules.toggleExpanded()

                Text {
                    id: notes

                    objectName: "notes"
                    width: notesArea.width
                    rightPadding: 18
                    text: rules.notesText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: rules.notesLineLimit
                    elide: Text.ElideRight
                    font.pixelSize: Theme.fontNote
                    lineHeight: 1.2
                    color: Theme.textNote

                    onLineCountChanged: rules.notesLaidOut(notes.lineCount, notes.truncated)
                    onTruncatedChanged: rules.notesLaidOut(notes.lineCount, notes.truncated)
                    Component.onCompleted: rules.notesLaidOut(notes.lineCount, notes.truncated)
                }

                // Built only where the notes are cut: most cards never lay it out.
                BoundLoader {
                    anchors.right: notesArea.right
                    anchors.bottom: notesArea.bottom
                    active: rules.showArrow
                    sourceComponent: Text {
                        objectName: "notesArrow"
                        text: rules.expanded ? "▴" : "▾"
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.fontBody
                        color: Theme.textMuted
                    }
                }

                MouseArea {
                    anchors.fill: notesArea
                    onClicked: rules.toggleExpanded()
                }
            }
        }
    }
}
