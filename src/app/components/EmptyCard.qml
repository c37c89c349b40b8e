pragma ComponentBehavior: Bound

import QtQuick
import Orvo

// What a list shows in place of its cards when it holds no builds and is not loading.
// Nothing the list knows changes it.
Item {
    id: placeholder

    implicitWidth: content.implicitWidth + 10
    implicitHeight: card.anchors.topMargin + card.height + card.anchors.bottomMargin

    Rectangle {
        id: card

        objectName: "emptyCardPanel"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 0
        anchors.leftMargin: 5
        anchors.rightMargin: 5
        anchors.bottomMargin: 5
        height: 150 + content.height + 400
        radius: 5
        color: Theme.surface

        Column {
            id: content

            objectName: "emptyCardContent"
            y: 150
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            Image {
                objectName: "emptyPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/assets/images/img_empty@3x.png"
                height: 120
                width: sourceSize.height > 0 ? 120 * sourceSize.width / sourceSize.height : 0
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }

            Text {
                objectName: "emptyText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("暂时还没有内容哦")
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                color: Theme.textEmpty
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
