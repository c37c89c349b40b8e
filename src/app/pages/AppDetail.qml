pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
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

    background: Rectangle { color: Theme.surface }

    AppDetailState {
        id: detail
    }

    InstallState {
        id: install
        record: page.record
    }

    StackView.onRemoved: {
        detail.close()
        install.close()
    }

    // Escape, Alt+Left, Backspace and the Back key (Keyboard), and the mouse's back button, do
    // what the back control does; only while this screen is the one shown.
    Shortcut {
        sequences: Keyboard.sequences(Keyboard.Back)
        enabled: page.StackView.status === StackView.Active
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

        ToolButton {
            id: backButton
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            ToolTip.text: "Back"
            ToolTip.visible: hovered
            Accessible.role: Accessible.Button
            Accessible.name: "Back"
            Accessible.onPressAction: backButton.clicked()
            Keys.onReturnPressed: backButton.clicked()
            Keys.onEnterPressed: backButton.clicked()
            onClicked: {
                detail.close()
                Router.pop()
            }

            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                MenuArrowIcon {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    progress: 1
                    color: Theme.textHeading
                }
            }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 2 * (backButton.width + 8)

            Label {
                objectName: "detailTitle"
                width: parent.width
                text: detail.title(page.record)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                font.pixelSize: Theme.fontCardTitle
                font.weight: Font.Medium
            }
            Label {
                objectName: "detailSubtitle"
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

    Flickable {
        id: body
        objectName: "detailBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: body.width
            spacing: 0

            ProgressBar {
                objectName: "progressBar"
                Layout.fillWidth: true
                visible: detail.progressShown
                indeterminate: detail.progressBusy
                from: 0
                to: 1
                value: detail.progressFraction
                Accessible.role: Accessible.ProgressBar
                Accessible.name: detail.progressText
            }

            // Header block
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 16

                AppIcon {
                    objectName: "detailIcon"
                    Layout.alignment: Qt.AlignTop
                    record: page.record
                    size: 90
                    framed: true
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 6

                    Label {
                        objectName: "detailHeading"
                        Layout.fillWidth: true
                        text: detail.heading(page.record)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontHeading
                        font.bold: true
                        color: Theme.textHeading
                    }

                    Row {
                        Layout.fillWidth: true
                        Label {
                            objectName: "versionPrefix"
                            text: detail.versionPrefix()
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNote
                            color: page.grey
                        }
                        Label {
                            objectName: "versionValue"
                            text: detail.version(page.record)
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNote
                            color: page.accent
                        }
                    }

                    Label {
                        objectName: "timeLine"
                        Layout.fillWidth: true
                        text: detail.timeLine(page.record)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.fontNote
                        color: page.grey
                    }

                    // A Flow, so that "安装到手机" goes to a line of its own in a narrow window.
                    // Wrapped in an Item: the layout gives the width and takes the Flow's
                    // height, and never sizes itself from the Flow's one-row width.
                    Item {
                        Layout.topMargin: 4
                        Layout.fillWidth: true
                        implicitHeight: actions.implicitHeight

                        Flow {
                            id: actions
                            width: parent.width
                            spacing: 12

                            PillButton {
                                objectName: "downloadButton"
                                text: "下载"
                                fill: page.accent
                                textColor: Theme.onDark
                                onClicked: detail.download(page.record)
                            }
                            PillButton {
                                objectName: "shareButton"
                                text: "分享"
                                fill: Theme.buttonFill
                                textColor: page.accent
                                onClicked: detail.share(page.record)
                            }
                            PillButton {
                                objectName: "installButton"
                                text: "安装到手机"
                                implicitWidth: contentItem.implicitWidth + 20
                                visible: install.available
                                enabled: !install.busy
                                fill: Theme.buttonFill
                                textColor: page.accent
                                activeFocusOnTab: true
                                Accessible.onPressAction: install.start(page.record)
                                Keys.onReturnPressed: install.start(page.record)
                                Keys.onEnterPressed: install.start(page.record)
                                onClicked: install.start(page.record)
                            }
                        }
                    }

                    // What "安装到手机" is doing, and the phones to pick from.
                    ColumnLayout {
                        objectName: "installStatus"
                        Layout.fillWidth: true
                        visible: install.statusText !== ""
                        spacing: 4

                        Label {
                            objectName: "installStatusText"
                            Layout.fillWidth: true
                            text: install.statusText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontNote
                            color: install.phase === InstallState.Failed ? Theme.error : Theme.textBody
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Label {
                            objectName: "installDetailText"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: install.detailText
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            font.pixelSize: Theme.fontTiny
                            color: page.grey
                        }
                        Flow {
                            Layout.fillWidth: true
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
                                    Accessible.onPressAction: install.choose(choice.index)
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
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.divider
            }

            // Release notes
            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 8

                Label {
                    objectName: "notesHeading"
                    text: "版本说明"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontLarge
                    font.bold: true
                    color: Theme.textHeading
                }
                Label {
                    objectName: "updateInfo"
                    Layout.fillWidth: true
                    text: detail.notes(page.record)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                    font.pixelSize: Theme.fontBody
                    color: Theme.textBody
                }
                Label {
                    objectName: "notesCutNote"
                    Layout.fillWidth: true
                    visible: detail.notesCut(page.record)
                    text: detail.notesCutNote()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontNote
                    color: page.grey
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.divider
            }

            // QR block
            QrCode {
                objectName: "qrCode"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                Layout.preferredWidth: 150
                Layout.preferredHeight: 150
                text: detail.shareText(page.record)
                version: 8
                margin: 10
                Accessible.role: Accessible.Graphic
                Accessible.name: text
            }
            Label {
                objectName: "qrHint"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                text: "识别图中的二维码，下载测试包"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.fontNote
                color: page.grey
            }
        }
    }
}
