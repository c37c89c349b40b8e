pragma Singleton
pragma ComponentBehavior: Bound

import QtQuick
import Orvo

// The app's colours and type sizes, named by what they are for; views take them from here
// instead of writing literals. Each colour is written once for each scheme, dark first:
// `darkScheme ? "<dark>" : "<light>"` (tst_contrast reads both from this file).
QtObject {
    // The window's colour scheme (--theme, or the desktop's).
    readonly property bool darkScheme: AppContext.colorScheme.dark

    // Brand and actions
    readonly property color primary: darkScheme ? "#90CAF9" : "#2196F3"
    // Darker than the brand blue: as text on the light fills and under white text it must
    // read at 4.5:1 (tst_contrast). In the dark a light blue, under dark text.
    readonly property color action: darkScheme ? "#8AB4F8" : "#2563C9"
    // Text on an `action` fill.
    readonly property color textOnAction: darkScheme ? "#101418" : "white"
    readonly property color error: darkScheme ? "#F28B82" : "#D32F2F"
    // The keyboard focus ring: 3:1 against the page, the cards and the light fills.
    readonly property color focusRing: darkScheme ? "#8AB4F8" : "#1565C0"

    // Surfaces
    readonly property color surface: darkScheme ? "#1E1E1E" : "white"
    readonly property color page: darkScheme ? "#121212" : "#EDF0F6"
    readonly property color buttonFill: darkScheme ? "#2E2E2E" : "#F0F0F0"
    readonly property color cardButton: darkScheme ? "#2A2A2A" : "#F1F2F5"
    readonly property color cardButtonPressed: darkScheme ? "#3A3A3A" : "#E4E6EA"
    readonly property color divider: darkScheme ? "#333333" : "#E8E8E8"
    // Toasts over the content: the share notice and the list's notices
    readonly property color notice: darkScheme ? "#F0454545" : "#DD323232"
    readonly property color listNotice: darkScheme ? "#F0454545" : "#E6323232"
    // Laid over the product line's background picture so that white text on it reads at
    // 4.5:1 over its lightest pixel (tst_contrast checks every picture).
    readonly property color pictureScrim: darkScheme ? "#99000000" : "#80000000"
    // The unselected environment tabs, white at this opacity over the dimmed picture.
    readonly property real tabInactiveOpacity: 0.85
    // The shadow under a bar, top to bottom
    readonly property color shadowTop: darkScheme ? "#66000000" : "#22000000"
    readonly property color shadowBottom: "#00000000"

    // Text and lines over dark surfaces and pictures
    readonly property color onDark: "white"
    // Text, darkest first; each reaches 4.5:1 on the surface it is drawn on (tst_contrast)
    readonly property color textHeading: darkScheme ? "#EEEEEE" : "#212121"
    readonly property color textCardTitle: darkScheme ? "#E8E8E8" : "#222222"
    readonly property color textCardName: darkScheme ? "#DDDDDD" : "#333333"
    readonly property color textBody: darkScheme ? "#D6D6D6" : "#424242"
    readonly property color textEmpty: darkScheme ? "#C4C4C4" : "#555555"
    readonly property color textBar: darkScheme ? "#BDBDBD" : "#616161"
    readonly property color textNote: darkScheme ? "#B8B8B8" : "#666666"
    readonly property color textInactive: darkScheme ? "#A6A6A6" : "#737373"
    readonly property color textGrey: darkScheme ? "#ABABAB" : "#6E6E6E"
    readonly property color textMuted: darkScheme ? "#ADADAD" : "#6B6B6B"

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
