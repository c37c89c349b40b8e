/*
 * Holds two tables, the key bindings and the rows of the help text. Shortcut sequences and
 * key-press checks both read the first, so the two ways of handling a key agree. The help is built
 * from the second alone, so a changed key has to be edited in both.
 */
#include "core/keyboard.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <algorithm>

namespace orvo {

namespace {

struct Row
{
    QString keys;
    QString meaning;
};

// Reading order of the help: what a user does first comes first.
const std::vector<Row> &helpRows()
{
    static const std::vector<Row> rows{
        {QStringLiteral("Tab, Shift+Tab"),
         QStringLiteral("move the focus: header icons, environment tabs, each card and its "
                        "download button, the product-line bar")},
        {QStringLiteral("Enter, Space"),
         QStringLiteral("activate the focused control; on a card, open its detail screen")},
        {QStringLiteral("Ctrl+F, /"), QStringLiteral("open the search page")},
        {QStringLiteral("Esc, Alt+Left, Backspace, mouse back button"),
         QStringLiteral("close the detail screen, the search page or the help dialog "
                        "(Backspace not in a text field)")},
        {QStringLiteral("Up, Down, Page Up, Page Down"), QStringLiteral("scroll the shown list")},
        {QStringLiteral("Home, End"),
         QStringLiteral("first or last loaded card; the end loads the next page")},
        {QStringLiteral("Ctrl+Page Up, Ctrl+Page Down"),
         QStringLiteral("previous or next environment tab")},
        {QStringLiteral("Ctrl+1 ... Ctrl+5"), QStringLiteral("choose a product line")},
        {QStringLiteral("F5"), QStringLiteral("refresh the shown list")},
        {QStringLiteral("F6, Shift+F6"),
         QString::fromUtf8(QT_TRANSLATE_NOOP(
             "Keyboard", "move the focus between the header, the list and the detail pane"))},
        {QStringLiteral("Ctrl+Q"), QStringLiteral("quit")},
    };
    return rows;
}

} // namespace

// The table is built at the first call and lives to the end of the program, so the reference stays
// valid. Its texts are parsed by QKeySequence, hence PgUp here where the help says Page Up.
const std::vector<Keyboard::Binding> &Keyboard::bindings()
{
    static const std::vector<Binding> table{
        {OpenSearch, {QStringLiteral("Ctrl+F"), QStringLiteral("/")}},
        {Back,
         {QStringLiteral("Esc"), QStringLiteral("Alt+Left"), QStringLiteral("Backspace"),
          QStringLiteral("Back")}},
        {BackInPopup, {QStringLiteral("Alt+Left"), QStringLiteral("Backspace")}},
        {LineUp, {QStringLiteral("Up")}},
        {LineDown, {QStringLiteral("Down")}},
        {PageUp, {QStringLiteral("PgUp")}},
        {PageDown, {QStringLiteral("PgDown")}},
        {First, {QStringLiteral("Home")}},
        {Last, {QStringLiteral("End")}},
        {NextTab, {QStringLiteral("Ctrl+PgDown")}},
        {PreviousTab, {QStringLiteral("Ctrl+PgUp")}},
        {Product1, {QStringLiteral("Ctrl+1")}},
        {Product2, {QStringLiteral("Ctrl+2")}},
        {Product3, {QStringLiteral("Ctrl+3")}},
        {Product4, {QStringLiteral("Ctrl+4")}},
        {Product5, {QStringLiteral("Ctrl+5")}},
        {Refresh, {QStringLiteral("F5")}},
        {NextRegion, {QStringLiteral("F6")}},
        {PreviousRegion, {QStringLiteral("Shift+F6")}},
        {Quit, {QStringLiteral("Ctrl+Q")}},
    };
    return table;
}

// A command without a row gives an empty list.
QVariantList Keyboard::sequences(Command command)
{
    QVariantList list;
    for (const Binding &b : bindings()) {
        if (b.command == command) {
            for (const QString &s : b.sequences)
                list.append(s);
        }
    }
    return list;
}

// Compares the whole combination, so Ctrl+Shift+F does not match OpenSearch, while Home on the
// keypad does match First.
bool Keyboard::matches(Command command, int key, int modifiers)
{
    // The keypad flag says where the key is, not what it means.
    const QKeySequence pressed(
        QKeyCombination(Qt::KeyboardModifiers(modifiers & ~Qt::KeypadModifier), Qt::Key(key)));
    for (const Binding &b : bindings()) {
        if (b.command != command)
            continue;
        for (const QString &s : b.sequences) {
            // PortableText keeps the parsing of the table's key names independent of the user's
            // language.
            if (QKeySequence(s, QKeySequence::PortableText) == pressed)
                return true;
        }
    }
    return false;
}

Keyboard::Command Keyboard::product(int index)
{
    // Relies on Product1 to Product5 standing next to each other in the enum. Index 2 gives
    // Product3; an index out of range goes to the nearer end, so -1 gives Product1 and 9 gives
    // Product5.
    return Command(Product1 + std::clamp(index, 0, 4));
}

QString Keyboard::helpText()
{
    // The first pass finds the longest key text and the second pads to it. The longest is now the
    // row for going back, 43 characters, so keys are padded to 45 and, after the indent of 2, each
    // meaning starts behind 47 characters.
    qsizetype width = 0;
    for (const Row &r : helpRows())
        width = std::max(width, r.keys.size());
    QString text = QStringLiteral("Keyboard:\n");
    for (const Row &r : helpRows())
        text +=
            QStringLiteral("  ") + r.keys.leftJustified(width + 2) + r.meaning + QLatin1Char('\n');
    return text;
}

} // namespace orvo
