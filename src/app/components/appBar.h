#pragma once

#include "util/args.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orvo {

// The collapsing header of the home screen (SliverAppBarDelegate): its extents, its expansion
// and every layer value, computed from the four values the home screen hands in and the
// shrink offset of the current list. AppBar.qml only places what this computes.
//
// Every layout (a change of any input once the header is complete) calls
// scrollAnimationValue() exactly once and so publishes one BarScroll, also when the value is
// the same as before: listeners act on the value alone.
class SliverAppBarDelegate : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(AppBarState)

    Q_PROPERTY(QString productKey READ productKey WRITE setProductKey NOTIFY inputChanged)
    Q_PROPERTY(QString productTitle READ productTitle WRITE setProductTitle NOTIFY inputChanged)
    Q_PROPERTY(QString environment READ environment WRITE setEnvironment NOTIFY inputChanged)
    Q_PROPERTY(double shrinkOffset READ shrinkOffset WRITE setShrinkOffset NOTIFY inputChanged)

    Q_PROPERTY(double minExtent READ minExtent CONSTANT)
    Q_PROPERTY(double maxExtent READ maxExtent CONSTANT)
    Q_PROPERTY(double height READ height NOTIFY layoutChanged)
    Q_PROPERTY(double expansion READ expansion NOTIFY layoutChanged)
    Q_PROPERTY(double bigLogoTop READ bigLogoTop NOTIFY layoutChanged)
    Q_PROPERTY(double titleRowTop READ titleRowTop NOTIFY layoutChanged)
    Q_PROPERTY(double titleRowOpacity READ titleRowOpacity NOTIFY layoutChanged)
    Q_PROPERTY(double compactBarOpacity READ compactBarOpacity NOTIFY layoutChanged)
    Q_PROPERTY(bool backgroundVisible READ backgroundVisible NOTIFY layoutChanged)
    Q_PROPERTY(double backgroundTop READ backgroundTop CONSTANT)
    Q_PROPERTY(double backgroundHeight READ backgroundHeight CONSTANT)
    Q_PROPERTY(double bigLogoWidth READ bigLogoWidth CONSTANT)
    Q_PROPERTY(QUrl backgroundSource READ backgroundSource NOTIFY inputChanged)
    Q_PROPERTY(QUrl bigLogoSource READ bigLogoSource NOTIFY inputChanged)
    Q_PROPERTY(QUrl helpIconSource READ helpIconSource CONSTANT)
    Q_PROPERTY(QUrl searchIconSource READ searchIconSource CONSTANT)
    Q_PROPERTY(QString titleText READ titleText NOTIFY inputChanged)
    Q_PROPERTY(orvo::AppRecord tileRecord READ tileRecord NOTIFY inputChanged)
    Q_PROPERTY(bool helpOpen READ helpOpen NOTIFY helpOpenChanged)
    // The dialog is made the first time the help opens, and kept: a popup's objects are not
    // worth making before the first frame for a dialog that few open.
    Q_PROPERTY(bool helpNeeded READ helpNeeded NOTIFY helpNeededChanged)
    Q_PROPERTY(QString helpHeading READ helpHeading CONSTANT)
    Q_PROPERTY(QString helpText READ helpText CONSTANT)

public:
    explicit SliverAppBarDelegate(QObject *parent = nullptr);

    static constexpr double kMinExtent = 110.0;
    static constexpr double kMaxExtent = 150.0;

    QString productKey() const { return m_productKey; }
    void setProductKey(const QString &key);
    QString productTitle() const { return m_productTitle; }
    void setProductTitle(const QString &title);
    QString environment() const { return m_environment; }
    void setEnvironment(const QString &environment);
    double shrinkOffset() const { return m_shrinkOffset; }
    void setShrinkOffset(double offset);

    double minExtent() const { return kMinExtent; }
    double maxExtent() const { return kMaxExtent; }
    double height() const { return m_height; }
    double expansion() const { return m_expansion; }
    double bigLogoTop() const;
    double titleRowTop() const { return 30.0 * m_expansion + 20.0; }
    double titleRowOpacity() const { return m_expansion; }
    double compactBarOpacity() const;
    // The header's own background shows only when fully collapsed, never at v = 0.0025.
    bool backgroundVisible() const { return m_expansion == 0.0; }
    double backgroundTop() const { return -80.0; }
    double backgroundHeight() const { return 190.0; }
    double bigLogoWidth() const { return 107.0; }
    QUrl backgroundSource() const;
    QUrl bigLogoSource() const;
    static QUrl helpIconSource();
    static QUrl searchIconSource();
    QString titleText() const;
    AppRecord tileRecord() const { return m_tileRecord; }
    bool helpOpen() const { return m_helpOpen; }
    bool helpNeeded() const { return m_helpNeeded; }
    static QString helpHeading();
    static QString helpText();

    // v = (40 - shrinkOffset) / 40 clamped to [0, 1]; publishes BarScroll{v}, then returns v.
    Q_INVOKABLE double scrollAnimationValue(double shrinkOffset);

    // Both search icons: the search page with env = the product-line key and tab = "".
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void openHelp();
    // The dialog went away (outside tap, Escape); nothing else changes.
    Q_INVOKABLE void helpClosed();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void layoutChanged();
    void helpOpenChanged();
    void helpNeededChanged();

private:
    void layout();
    void updateTile();

    QString m_productKey;
    QString m_productTitle;
    QString m_environment;
    double m_shrinkOffset = 0.0;
    double m_height = kMaxExtent;
    double m_expansion = 1.0;
    AppRecord m_tileRecord;
    bool m_complete = false;
    bool m_helpOpen = false;
    bool m_helpNeeded = false;
};

} // namespace orvo
