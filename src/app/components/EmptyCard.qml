import QtQuick
import QtQuick.Controls
import Orvo

// Stand-in for the empty-list placeholder.
Item {
    implicitHeight: 200

    Label {
        anchors.centerIn: parent
        text: "暂时还没有内容哦"
        textFormat: Text.PlainText
    }
}
