pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvo

// The build detail screen (route "/app-detail"). The record is the route argument, read on
// every rebuild; everything that happens lives in AppDetailState.
Page {
    id: page

    property string routeName: "/app-detail"
    property var routeArgument
    readonly property var record: routeArgument
    readonly property color accent: Theme.action
    readonly property color grey: Theme.textGrey
    readonly property alias detailState: detail
    // Shown in the pane beside the list (a wide window) instead of pushed over it.
    property bool inPane: false
    // The widest the screen's content grows: in a 1400 px pane a column of this width keeps
    // the facts, notes and QR code together instead of far apart.
    readonly property int readableWidth: 760
    // How far the body is scrolled: kept when the screen moves between pane and stack.
    property alias scrollY: body.contentY
    // In the pane, the window's own back shortcut closes it (MyApp.qml): a shortcut of a pane
    // screen that replaced another one was never reached.
    readonly property bool keysActive: !page.inPane && page.StackView.status === StackView.Active

    background: Rectangle { color: Theme.surface }

    AppDetailState {
        id: detail
        record: page.record
    }

    InstallState {
        id: install
        record: page.record
    }

    StackView.onRemoved: {
        detail.close()
        install.close()
    }
    Component.onDestruction: {
        if (page.inPane) {
            detail.close()
            install.close()
        }
    }

    // Escape, Alt+Left, Backspace and the Back key (Keyboard), and the mouse's back button, do
    // what the back control does; only while this screen is the one shown.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Back)
        enabled: page.keysActive
        onActivated: backButton.clicked()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: backButton.clicked()
    }

    header: ToolBar {
        objectName: "titleBar"
        height: 56
        Material.background: Theme.surface
        Material.foreground: Theme.textHeading
        // No Material elevation: its shadow is an offscreen layer that cost about a tenth of
        // opening the screen; the gradient below draws the shadow for next to nothing.
        Material.elevation: 0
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

        BackButton {
            id: backButton
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            onClicked: {
                detail.close()
                AppContext.router.pop()
            }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 2 * (backButton.width + 8)

            Text {
                objectName: "detailTitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: detail.title(page.record)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                font.pixelSize: Theme.fontCardTitle
                font.weight: Font.Medium
                color: Theme.textHeading
            }
            Text {
                objectName: "detailSubtitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: detail.version(page.record)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                font.pixelSize: Theme.fontSmall
                color: page.grey
            }
        }
    }

    // Positioners with widths bound at creation, not layouts: the texts get their widths
    // before they complete, so most are laid out once, and no layout pass runs on opening.
    Flickable {
        id: body
        objectName: "detailBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {}

        // A readable width at most, centred in a wide pane.
        Column {
            id: column
            width: Math.min(page.availableWidth, page.readableWidth)
            x: Math.max(0, Math.round((page.availableWidth - column.width) / 2))

            // Header block: the logo tile, and beside it the texts and the actions.
            Item {
                width: column.width
                height: Math.max(icon.height, info.height) + 32

                AppIcon {
                    id: icon
                    objectName: "detailIcon"
                    x: 16
                    y: 16
                    record: page.record
                    size: 90
                    framed: true
                }

                Column {
                    id: info
                    x: icon.x + icon.width + 16
                    y: 16
                    width: parent.width - x - 16
                    spacing: 6

                    Text {
                        objectName: "detailHeading"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                        width: info.width
                        text: detail.heading(page.record)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontHeading
                        font.bold: true
                        color: Theme.textHeading
                    }

                    // Read as one line: "版本: 11.4.0".
                    Row {
                        objectName: "versionLine"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: detail.versionPrefix() + detail.version(page.record)

                        Text {
                            objectName: "versionPrefix"
                            Accessible.ignored: true
                            text: detail.versionPrefix()
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNote
                            color: page.grey
                        }
                        Text {
                            objectName: "versionValue"
                            Accessible.ignored: true
                            text: detail.version(page.record)
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNote
                            color: page.accent
                        }
                    }

                    Text {
                        objectName: "timeLine"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        width: info.width
                        text: detail.timeLine(page.record)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontNote
                        color: page.grey
                    }

                    // The facts a catalogue server adds (none from an older one): one line
                    // each, "分支: feature/login"; the commit's whole hash on hover and as the
                    // line's description.
                    Column {
                        id: factsBlock
                        objectName: "buildFacts"
                        width: info.width
                        visible: factsRepeater.count > 0 || ciButton.visible
                        spacing: 2

                        Repeater {
                            id: factsRepeater
                            model: detail.facts(page.record)

                            Text {
                                id: factLine

                                required property var modelData
                                objectName: "fact_" + factLine.modelData.label
                                width: factsBlock.width
                                text: factLine.modelData.label + ": " + factLine.modelData.value
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.fontNote
                                color: page.grey
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                Accessible.description: factLine.modelData.description

                                HoverHandler { id: factHover }
                                ToolTip.visible: factHover.hovered
                                                 && factLine.modelData.description !== ""
                                ToolTip.text: factLine.modelData.description
                            }
                        }
                        TextButton {
                            id: ciButton
                            objectName: "ciLinkButton"
                            leftPadding: 0
                            visible: detail.hasCiLink(page.record)
                            text: qsTr("CI 构建")
                            name: qsTr("在浏览器中打开 CI 构建")
                            onClicked: detail.openCiLink(page.record)
                        }
                    }

                    // A Flow, so that "安装到手机" goes to a line of its own in a narrow window;
                    // 4 more above it than between the texts.
                    Flow {
                        id: actions
                        width: info.width
                        topPadding: 4
                        spacing: 12

                        PillButton {
                            objectName: "downloadButton"
                            text: detail.downloadLabel
                            fill: page.accent
                            textColor: Theme.textOnAction
                            onClicked: detail.download(page.record)
                        }
                        PillButton {
                            objectName: "shareButton"
                            text: qsTr("分享")
                            fill: Theme.buttonFill
                            textColor: page.accent
                            onClicked: detail.share(page.record)
                        }
                        PillButton {
                            objectName: "installButton"
                            text: qsTr("安装到手机")
                            implicitWidth: contentItem.implicitWidth + 20
                            visible: install.available
                            enabled: !install.busy
                            fill: Theme.buttonFill
                            textColor: page.accent
                            activeFocusOnTab: true
                            Keys.onReturnPressed: install.start(page.record)
                            Keys.onEnterPressed: install.start(page.record)
                            onClicked: install.start(page.record)
                        }
                    }

                    // How the download stands ("下载中 37%", "下载完成", why it failed) and
                    // what can be done about it, until the user acts.
                    Column {
                        id: downloadStatus
                        objectName: "downloadStatus"
                        width: info.width
                        visible: detail.statusText !== "" || detail.progressShown
                        spacing: 2

                        Text {
                            id: downloadStatusText
                            objectName: "downloadStatusText"
                            width: downloadStatus.width
                            text: detail.statusText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontNote
                            color: detail.failed ? Theme.error : Theme.textBody
                            // A failure is an alert, read out when it shows.
                            Accessible.role: detail.failed ? Accessible.AlertMessage
                                                           : Accessible.StaticText
                            Accessible.name: text

                            AccessibleNotice {
                                item: downloadStatusText
                                alert: detail.failed
                            }
                        }
                        // The running download as a browser's list shows it, with its bar: the
                        // file, the bytes of the whole, the speed and the time left.
                        Text {
                            objectName: "downloadFileName"
                            width: downloadStatus.width
                            visible: text !== ""
                            text: detail.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: Theme.fontNote
                            color: Theme.textBody
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            objectName: "downloadTransfer"
                            width: downloadStatus.width
                            visible: text !== ""
                            text: detail.transferText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontSmall
                            color: page.grey
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        ProgressBar {
                            id: progressBar
                            objectName: "progressBar"
                            width: downloadStatus.width
                            visible: detail.progressShown
                            indeterminate: detail.progressBusy
                            from: 0
                            to: 1
                            value: detail.progressFraction
                            Accessible.role: Accessible.ProgressBar
                            Accessible.name: detail.progressText

                            AccessibleNotice {
                                item: progressBar
                                value: progressBar.value
                            }
                        }
                        Flow {
                            width: downloadStatus.width
                            spacing: 4

                            TextButton {
                                objectName: "cancelDownloadButton"
                                visible: detail.cancellable
                                text: qsTr("取消")
                                name: qsTr("取消下载")
                                onClicked: detail.cancelDownload()
                            }
                            TextButton {
                                objectName: "openButton"
                                visible: detail.openable
                                text: qsTr("打开")
                                onClicked: detail.openFile()
                            }
                            TextButton {
                                objectName: "showInFolderButton"
                                visible: detail.succeeded
                                text: qsTr("在文件夹中显示")
                                onClicked: detail.showInFolder()
                            }
                            TextButton {
                                objectName: "retryButton"
                                visible: detail.failed
                                text: qsTr("重试")
                                onClicked: detail.download(page.record)
                            }
                        }
                    }

                    // What "安装到手机" is doing, and the phones to pick from.
                    Column {
                        id: installStatus
                        objectName: "installStatus"
                        width: info.width
                        visible: install.statusText !== ""
                        spacing: 4

                        Text {
                            id: installStatusText
                            objectName: "installStatusText"
                            width: installStatus.width
                            text: install.statusText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontNote
                            color: install.phase === InstallState.Failed ? Theme.error : Theme.textBody
                            Accessible.role: install.phase === InstallState.Failed
                                             ? Accessible.AlertMessage : Accessible.StaticText
                            Accessible.name: text

                            AccessibleNotice {
                                item: installStatusText
                                alert: install.phase === InstallState.Failed
                            }
                        }
                        Text {
                            objectName: "installDetailText"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            width: installStatus.width
                            visible: text !== ""
                            text: install.detailText
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            font.pixelSize: Theme.fontTiny
                            color: page.grey
                        }
                        TextButton {
                            objectName: "cancelInstallButton"
                            visible: install.cancellable
                            text: qsTr("取消")
                            name: qsTr("取消安装")
                            onClicked: install.cancel()
                        }
                        Flow {
                            width: installStatus.width
                            spacing: 8
                            Repeater {
                                model: install.choices
                                PillButton {
                                    id: choice

                                    required property int index
                                    required property string modelData
                                    objectName: "installChoice" + choice.index
                                    text: choice.modelData
                                    fill: Theme.buttonFill
                                    textColor: page.accent
                                    activeFocusOnTab: true
                                    Keys.onReturnPressed: install.choose(choice.index)
                                    Keys.onEnterPressed: install.choose(choice.index)
                                    onClicked: install.choose(choice.index)
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                width: column.width
                height: 1
                color: Theme.divider
            }

            // Release notes
            Column {
                id: notes
                width: column.width
                padding: 16
                spacing: 8

                Text {
                    objectName: "notesHeading"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    text: qsTr("版本说明")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontLarge
                    font.bold: true
                    color: Theme.textHeading
                }
                Text {
                    objectName: "updateInfo"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: notes.width - 2 * notes.padding
                    text: detail.notes(page.record)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                    font.pixelSize: Theme.fontBody
                    color: Theme.textBody
                }
                Text {
                    objectName: "notesCutNote"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: notes.width - 2 * notes.padding
                    visible: detail.notesCut(page.record)
                    text: detail.notesCutNote()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontNote
                    color: page.grey
                }
            }

            Rectangle {
                width: column.width
                height: 1
                color: Theme.divider
            }

            // QR block
            Column {
                id: qrBlock
                width: column.width
                topPadding: 16
                bottomPadding: 24

                QrCode {
                    objectName: "qrCode"
                    x: (qrBlock.width - width) / 2
                    width: 150
                    height: 150
                    text: detail.shareText(page.record)
                    version: 8
                    margin: 10
                    // Named by what it is; the link it holds is its description.
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("二维码")
                    Accessible.description: text
                }
                Text {
                    objectName: "qrHint"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: qrBlock.width
                    text: qsTr("识别图中的二维码，下载测试包")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.fontNote
                    color: page.grey
                }
            }
        }
    }
}
