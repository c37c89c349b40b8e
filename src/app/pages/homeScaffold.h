#pragma once

#include "eventBus/home.h"

#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>

namespace orvo {

// The environment tab controller: the selected tab, shared by the tab bar and the paged lists,
// and which pages exist. Positions are in pages (the view's horizontal offset / its width).
//
// A page exists only while it overlaps the view. A move over more than one page first lays the
// pages in between flat (width 0), so the target slides in right beside the current page and
// no page on the way is created; the widths come back once the target is reached.
class TabController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen")

    Q_PROPERTY(int length READ length CONSTANT)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(int previousIndex READ previousIndex NOTIFY indexChanged)
    Q_PROPERTY(bool indexIsChanging READ indexIsChanging NOTIFY indexIsChangingChanged)
    Q_PROPERTY(QVariantList slotWidths READ slotWidths NOTIFY slotWidthsChanged)
    Q_PROPERTY(QVariantList livePages READ livePages NOTIFY livePagesChanged)
    Q_PROPERTY(int animationDuration READ animationDuration CONSTANT)

public:
    static constexpr int kLength = 6;

    explicit TabController(QObject *parent = nullptr);

    int length() const { return kLength; }
    int index() const { return m_index; }
    int previousIndex() const { return m_previousIndex; }
    bool indexIsChanging() const { return m_animating; }
    QVariantList slotWidths() const;
    QVariantList livePages() const;
    bool isLive(int page) const { return page >= 0 && page < kLength && m_live[size_t(page)]; }
    double position() const { return m_position; }
    int animationDuration() const { return 300; }

    // Selects a tab with the animation (tab tap, TabChange). Outside 0..5: ignored.
    Q_INVOKABLE void animateTo(int target);
    // The view moved (user drag, fling, or an animation step): position in pages.
    Q_INVOKABLE void viewMoved(double position);
    // The user let go: pick the page to settle on from where the view is and how fast it was
    // flung (pages per second, positive to the right), and animate there.
    Q_INVOKABLE void dragEnded(double position, double velocity);
    // The view has reached the position last asked for with scrollRequested().
    Q_INVOKABLE void scrollFinished();
    // Where the tab bar scrolls (its offset) so that a tab spanning [x, x + width) is wholly
    // in a view of viewWidth, moving as little as it can: the focused or selected tab of a
    // narrow window is never out of sight. A tab wider than the view shows its start.
    Q_INVOKABLE double tabBarOffset(double x, double width, double viewWidth, double offset,
                                    double contentWidth) const;

Q_SIGNALS:
    void indexChanged();
    void indexIsChangingChanged();
    void slotWidthsChanged();
    void livePagesChanged();
    // Move the view to this position (in pages), animated or at once.
    void scrollRequested(double position, bool animated);

private:
    double slotStart(int page) const;
    void setIndex(int index);
    void setAnimating(bool animating);
    void updateLive();

    int m_index = 0;
    int m_previousIndex = 0;
    double m_position = 0.0;
    bool m_animating = false;
    int m_target = 0;
    std::array<bool, kLength> m_flat{};
    std::array<bool, kLength> m_live{true, false, false, false, false, false};
};

// The home screen's state (`_HomeScaffoldState`): current product line and environment, the
// background's top, the header's shrink offset, and the start-up console lines. HomeScaffold.qml
// lays it out.
class HomeScaffoldState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QSizeF windowSize READ windowSize WRITE setWindowSize NOTIFY windowSizeChanged)
    Q_PROPERTY(orvo::TabController *tabController READ tabController CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY productChanged)
    Q_PROPERTY(QString productKey READ productKey NOTIFY productChanged)
    Q_PROPERTY(QString productTitle READ productTitle NOTIFY productChanged)
    Q_PROPERTY(QUrl backgroundSource READ backgroundSource NOTIFY productChanged)
    Q_PROPERTY(QString environment READ environment NOTIFY environmentChanged)
    Q_PROPERTY(double backgroundTop READ backgroundTop NOTIFY backgroundTopChanged)
    Q_PROPERTY(double shrinkOffset READ shrinkOffset NOTIFY shrinkOffsetChanged)
    Q_PROPERTY(QStringList tabLabels READ tabLabels CONSTANT)
    // The labels as the tab bar shows them, in the program's language.
    Q_PROPERTY(QStringList tabTexts READ tabTexts CONSTANT)
    Q_PROPERTY(QVariantList barItems READ barItems NOTIFY productChanged)

public:
    explicit HomeScaffoldState(QObject *parent = nullptr);
    ~HomeScaffoldState() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QSizeF windowSize() const { return m_windowSize; }
    void setWindowSize(const QSizeF &size);
    TabController *tabController() const { return m_tabController; }

    int currentIndex() const { return m_currentIndex; }
    QString productKey() const { return m_productKey; }
    QString productTitle() const { return m_productTitle; }
    QUrl backgroundSource() const;
    QString environment() const { return m_environment; }
    double backgroundTop() const { return m_backgroundTop; }
    double shrinkOffset() const;
    QStringList tabLabels() const;
    QStringList tabTexts() const;
    // One entry per product line: text, key, icon (highlighted for the current key), selected.
    QVariantList barItems() const;
    // The picture of a product line's entry in the bar, highlighted for the current line.
    static QUrl barIcon(const QString &tab, bool current);

    // The bottom bar's tap handler. Publishes the product-line change also when the tapped
    // item is already selected.
    Q_INVOKABLE void _onBottomNavigationBarTapped(int index);
    // Ctrl+Page Down / Ctrl+Page Up: the next or previous environment tab, as a tab tap
    // would choose it; past the last tab comes the first again.
    Q_INVOKABLE void nextTab();
    Q_INVOKABLE void previousTab();
    // A page reports its list's scroll offset (from the top of its head item); 0 when it goes.
    Q_INVOKABLE void pageScrolled(int page, double offset);
    // A page's list has completed a load and holds `count` records.
    Q_INVOKABLE void pageLoaded(int page, int count);

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void titleChanged();
    void windowSizeChanged();
    void productChanged();
    void environmentChanged();
    void backgroundTopChanged();
    void shrinkOffsetChanged();
    // The first list has completed its first load (the window's owner tells when a frame
    // showing it was presented: StartupMilestones).
    void firstListLoaded(int cards);

private:
    void didChangeDependencies();
    void onTabIndexChanged();
    void setBackgroundTop(double top);

    QString m_title;
    QSizeF m_windowSize;
    TabController *m_tabController = nullptr;
    int m_currentIndex = 0;
    QString m_productKey;
    QString m_productTitle;
    QString m_environment;
    double m_backgroundTop = 0.0;
    std::array<double, TabController::kLength> m_offsets{};
    bool m_complete = false;
    bool m_firstListReported = false;
    Subscription m_barScroll;
    Subscription m_tabChange;
};

} // namespace orvo
