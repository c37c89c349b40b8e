#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// The window's layout by its width: from kWideFrom logical units the detail screen opens in a
// pane beside the list, which then keeps a readable width; narrower, it is pushed over the
// list.
class PaneLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY changed)
    Q_PROPERTY(bool wide READ wide NOTIFY changed)
    Q_PROPERTY(qreal listWidth READ listWidth NOTIFY changed)

public:
    static constexpr double kWideFrom = 880;
    static constexpr double kListMin = 420;
    static constexpr double kListMax = 520;

    using QObject::QObject;

    qreal width() const { return m_width; }
    void setWidth(qreal width);
    bool wide() const { return m_width >= kWideFrom; }
    // The list's width beside an open pane: 40 % of the window, within 420 to 520.
    qreal listWidth() const;

Q_SIGNALS:
    void changed();

private:
    qreal m_width = 0;
};

} // namespace orvo
