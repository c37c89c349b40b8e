#pragma once

#include <QEvent>

namespace orvo {

// Whether the user now works with a pointer (a press) or the keyboard (a key), after an event
// the window saw; any other event leaves it as it was. A focus ring shows for the keyboard only.
inline bool pointerInputAfter(const QEvent *event, bool before)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return before;
    }
}

} // namespace orvo
