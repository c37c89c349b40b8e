import QtQuick
import QtQuick.Controls
import Orvo

// The home screen (route "/").
Page {
    property string routeName: "/"
    property var routeArgument

    Label {
        anchors.centerIn: parent
        text: MyAppSettings.title
    }
}
