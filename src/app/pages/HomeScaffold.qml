import QtQuick
import QtQuick.Controls
import Orvo

// The home screen (route "/"). Until the full home screen lands it shows the build list of
// the first product line and environment.
Page {
    property string routeName: "/"
    property var routeArgument

    HomeList {
        objectName: "homeList"
        anchors.fill: parent
        tab: Tables.buttonBars[0].tab
        env: Tables.homeTabs[0]
    }
}
