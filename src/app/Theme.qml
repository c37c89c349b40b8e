pragma Singleton
pragma ComponentBehavior: Bound

import QtQuick

// The app's colours and type sizes, named by what they are for; views take them from here
// instead of writing literals.
QtObject {
    // Brand and actions
    readonly property color primary: "#2196F3"
    // Darker than the brand blue: as text on the light fills and under white text it must
    // read at 4.5:1 (tst_contrast).
    readonly property color action: "#2563C9"
    readonly property color error: "#D32F2F"
    // The keyboard focus ring: 3:1 against the page, the cards and the light fills.
    readonly property color focusRing: "#1565C0"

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
    // Laid over the product line's background picture so that white text on it reads at
    // 4.5:1 over its lightest pixel (tst_contrast checks every picture).
    readonly property color pictureScrim: "#80000000"
    // The unselected environment tabs, white at this opacity over the dimmed picture.
    readonly property real tabInactiveOpacity: 0.85
    // The shadow under a bar, top to bottom
    readonly property color shadowTop: "#22000000"
    readonly property color shadowBottom: "#00000000"

    // Text and lines over dark surfaces and pictures
    readonly property color onDark: "white"
    // Text, darkest first; each reaches 4.5:1 on the surface it is drawn on (tst_contrast)
    readonly property color textHeading: "#212121"
    readonly property color textCardTitle: "#222222"
    readonly property color textCardName: "#333333"
    readonly property color textBody: "#424242"
    readonly property color textEmpty: "#555555"
    readonly property color textBar: "#616161"
    readonly property color textNote: "#666666"
    readonly property color textInactive: "#737373"
    readonly property color textGrey: "#6E6E6E"
    readonly property color textMuted: "#6B6B6B"

    // The widest a card grows: in a wide window the cards stand in a centred column.
    readonly property int cardMaxWidth: 640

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
