import QtQuick
import QtQuick.Controls
import Orvo

// The build detail screen (route "/app-detail").
Page {
    property string routeName: "/app-detail"
    property var routeArgument

    header: ToolBar {
        ToolButton {
            text: "‹"
            Accessible.role: Accessible.Button
            Accessible.name: "Back"
            onClicked: Router.pop()
        }
    }

    Label {
        anchors.centerIn: parent
        text: routeArgument ? routeArgument.version : ""
        textFormat: Text.PlainText
    }
}
