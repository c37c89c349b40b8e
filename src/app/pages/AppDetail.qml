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
    readonly property color accent: "#3B7EEE"
    readonly property color grey: "#8A8A8A"
    readonly property alias detailState: detail

    background: Rectangle { color: "white" }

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
        Material.background: "white"
        Material.foreground: "#212121"
        Material.elevation: 2
        z: 1

        // The faint shadow under the bar.
        Rectangle {
            anchors.top: parent.bottom
            width: parent.width
            height: 4
            gradient: Gradient {
                GradientStop { position: 0; color: "#22000000" }
                GradientStop { position: 1; color: "#00000000" }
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
                    color: "#212121"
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
                font.pixelSize: 17
                font.weight: Font.Medium
            }
            Label {
                objectName: "detailSubtitle"
                width: parent.width
                text: detail.version(page.record)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                font.pixelSize: 12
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
                        font.pixelSize: 20
                        font.bold: true
                        color: "#212121"
                    }

                    Row {
                        Layout.fillWidth: true
                        Label {
                            objectName: "versionPrefix"
                            text: detail.versionPrefix()
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: page.grey
                        }
                        Label {
                            objectName: "versionValue"
                            text: detail.version(page.record)
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: page.accent
                        }
                    }

                    Label {
                        objectName: "timeLine"
                        Layout.fillWidth: true
                        text: detail.timeLine(page.record)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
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
                                textColor: "white"
                                onClicked: detail.download(page.record)
                            }
                            PillButton {
                                objectName: "shareButton"
                                text: "分享"
                                fill: "#F0F0F0"
                                textColor: page.accent
                                onClicked: detail.share(page.record)
                            }
                            PillButton {
                                objectName: "installButton"
                                text: "安装到手机"
                                implicitWidth: contentItem.implicitWidth + 20
                                visible: install.available
                                enabled: !install.busy
                                fill: "#F0F0F0"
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
                            font.pixelSize: 13
                            color: install.phase === InstallState.Failed ? "#D32F2F" : "#424242"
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
                            font.pixelSize: 11
                            color: page.grey
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: install.choices
                                PillButton {
                                    required property int index
                                    required property string modelData
                                    objectName: "installChoice" + index
                                    text: modelData
                                    fill: "#F0F0F0"
                                    textColor: page.accent
                                    activeFocusOnTab: true
                                    Accessible.onPressAction: install.choose(index)
                                    Keys.onReturnPressed: install.choose(index)
                                    Keys.onEnterPressed: install.choose(index)
                                    onClicked: install.choose(index)
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: "#E8E8E8"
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
                    font.pixelSize: 16
                    font.bold: true
                    color: "#212121"
                }
                Label {
                    objectName: "updateInfo"
                    Layout.fillWidth: true
                    text: detail.notes(page.record)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                    font.pixelSize: 14
                    color: "#424242"
                }
                Label {
                    objectName: "notesCutNote"
                    Layout.fillWidth: true
                    visible: detail.notesCut(page.record)
                    text: detail.notesCutNote()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: page.grey
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: "#E8E8E8"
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
                font.pixelSize: 13
                color: page.grey
            }
        }
    }
}
