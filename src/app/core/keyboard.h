#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace orvo {

// Which key does what. The screens bind their Shortcut items to these sequences and call one
// state method each; `orvo_store --help` and the README list the same table, so the keys a
// user reads about are the keys the program answers.
//
// Keys a focused control handles itself come first: a text field keeps Backspace, Home, End,
// Left and Right (Qt offers them to it before any shortcut), so Backspace goes back only
// outside a text field. Tab and Shift+Tab move the focus in reading order, and Enter or Space
// activate the focused control; those are the controls' own and not listed here as commands.
class Keyboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Command
    {
        OpenSearch,
        Back,
        // Back without Escape and the Back key, which a popup takes itself.
        BackInPopup,
        LineUp,
        LineDown,
        PageUp,
        PageDown,
        First,
        Last,
        NextTab,
        PreviousTab,
        Product1,
        Product2,
        Product3,
        Product4,
        Product5,
        Refresh,
        // The focus to the next or previous part of the window: header, list, pane.
        NextRegion,
        PreviousRegion,
        Quit,
    };
    Q_ENUM(Command)

    struct Binding
    {
        Command command;
        QStringList sequences; // portable QKeySequence texts
    };

    explicit Keyboard(QObject *parent = nullptr) : QObject(parent) {}

    static const std::vector<Binding> &bindings();
    // The sequences of one command, as a Shortcut's `sequences` takes them.
    Q_INVOKABLE static QVariantList sequences(orvo::Keyboard::Command command);
    // Whether a key press (Qt key code and modifiers, as a Keys handler has them) is one of
    // the command's sequences.
    Q_INVOKABLE static bool matches(orvo::Keyboard::Command command, int key, int modifiers);
    // The product-line command for bar position 0..4.
    Q_INVOKABLE static orvo::Keyboard::Command product(int index);

    // The keys as a user reads them: one line per row, the keys, then what they do.
    static QString helpText();
};

} // namespace orvo
