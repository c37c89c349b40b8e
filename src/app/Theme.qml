pragma Singleton
pragma ComponentBehavior: Bound

import QtQuick

// The app's colours and type sizes, named by what they are for; views take them from here
// instead of writing literals.
QtObject {
    // Brand and actions
    readonly property color primary: "#2196F3"
    readonly property color action: "#3B7EEE"
    readonly property color error: "#D32F2F"

    // Surfaces
    readonly property color surface: "white"
    readonly property color page: "#EDF0F6"
    readonly property color buttonFill: "#F0F0F0"
    readonly property color cardButton: "#F1F2F5"
    readonly property color cardButtonPressed: "#E4E6EA"
    readonly property color divider: "#E8E8E8"
    // Toasts over the content: the share notice and the list's notices
    readonly property color notice: "#DD323232"
    readonly property color listNotice: "#E6323232"
    // The shadow under a bar, top to bottom
    readonly property color shadowTop: "#22000000"
    readonly property color shadowBottom: "#00000000"

    // Text and lines over dark surfaces and pictures
    readonly property color onDark: "white"
    // Text, darkest first
    readonly property color textHeading: "#212121"
    readonly property color textCardTitle: "#222222"
    readonly property color textCardName: "#333333"
    readonly property color textBody: "#424242"
    readonly property color textEmpty: "#555555"
    readonly property color textBar: "#616161"
    readonly property color textNote: "#666666"
    readonly property color textInactive: "#757575"
    readonly property color textGrey: "#8A8A8A"
    readonly property color textMuted: "#999999"

    // Type sizes in pixels
    readonly property int fontTiny: 11
    readonly property int fontSmall: 12
    readonly property int fontNote: 13
    readonly property int fontBody: 14
    readonly property int fontLarge: 16
    readonly property int fontCardTitle: 17
    readonly property int fontField: 18
    readonly property int fontHeading: 20
    readonly property int fontTitle: 22
}
