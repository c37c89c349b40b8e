import QtQuick
import QtQuick.Controls
import Orvo

// Stand-in for the build card: same interface, shows the version only.
Rectangle {
    property var appInfo
    property bool iconCard: false

    implicitHeight: 150
    color: "white"

    Label {
        anchors.centerIn: parent
        text: appInfo ? appInfo.version : ""
        textFormat: Text.PlainText
    }
}
