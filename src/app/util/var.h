#pragma once

#include <QObject>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <optional>

namespace orvo {

// One product line of the bottom bar.
struct ButtonBar
{
    QString text;  // short name, bar label
    QString tab;   // product-line key
    QRgb color;    // carried along, painted nowhere
    QString title; // long title
};

// The six environment labels, in tab order.
const std::array<QString, 6> &homeTabs();
// The five product lines, in bottom-bar order.
const std::array<ButtonBar, 5> &buttonBars();

// Position of a label in homeTabs(), or none when it is not a label.
std::optional<int> homeTabIndex(const QString &label);
// Long title of a product-line key, or none for an unknown key.
std::optional<QString> titleName(const QString &key);

// What the user reads for an environment label and a product line's long title, in the
// program's language. Records, keys and everything sent to a server keep the tables' words.
QString displayLabel(const QString &label);
QString displayTitle(const QString &key);

inline const QString &latestLabel()
{
    return homeTabs()[0];
} // "最新"

// The tables for QML, read-only.
class Tables : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList homeTabs READ homeTabList CONSTANT)
    Q_PROPERTY(QVariantList buttonBars READ buttonBarList CONSTANT)

public:
    using QObject::QObject;
    QStringList homeTabList() const;
    QVariantList buttonBarList() const;
    Q_INVOKABLE QString titleName(const QString &key) const;
    Q_INVOKABLE int tabIndex(const QString &label) const;
    // An environment label as the user reads it (displayLabel).
    Q_INVOKABLE QString displayLabel(const QString &label) const;
};

} // namespace orvo
