/*
 * Drives the pager between the home screen's tabs and keeps the screen state that depends on it.
 * animateTo and dragEnded pick a page, change the index and then request a scroll; viewMoved and
 * scrollFinished report back how that scroll went. An index change selects the environment and
 * makes the header follow that page's own scroll offset, while the bottom bar selects the product
 * and fires it on the bus. Positions are counted in page widths, and slots can be flat during a
 * move, so a page's start has to come from slotStart.
 */
#include "pages/homeScaffold.h"

#include "context/appContext.h"
#include "core/console.h"
#include "core/milestones.h"
#include "util/args.h"
#include "util/lib.h"
#include "util/var.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

QUrl image(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/assets/images/") + name);
}

// Tolerance in page widths, so that a position a rounding error away from a page boundary counts
// as being on it.
constexpr double kEpsilon = 1e-6;

} // namespace

// --- TabController ---------------------------------------------------------------------------

TabController::TabController(QObject *parent) : QObject(parent) {}

QVariantList TabController::slotWidths() const
{
    QVariantList widths;
    for (bool flat : m_flat)
        widths.append(flat ? 0.0 : 1.0);
    return widths;
}

QVariantList TabController::livePages() const
{
    QVariantList live;
    for (bool l : m_live)
        live.append(l);
    return live;
}

// Adds up the slots before the page, so the result shifts while some are flat: with page 1 flat,
// page 2 starts at 1 instead of 2.
double TabController::slotStart(int page) const
{
    double start = 0.0;
    for (int i = 0; i < page; ++i)
        start += m_flat[size_t(i)] ? 0.0 : 1.0;
    return start;
}

// The new index is stored before the signal goes out, because onTabIndexChanged reads it back to
// choose the environment.
void TabController::setIndex(int index)
{
    if (index == m_index)
        return;
    m_previousIndex = m_index;
    m_index = index;
    Q_EMIT indexChanged();
}

void TabController::setAnimating(bool animating)
{
    if (animating == m_animating)
        return;
    m_animating = animating;
    Q_EMIT indexIsChangingChanged();
}

void TabController::updateLive()
{
    std::array<bool, kLength> live{};
    for (int i = 0; i < kLength; ++i) {
        if (m_flat[size_t(i)])
            continue;
        const double start = slotStart(i);
        // A page is live when its slot overlaps the one-page-wide view by more than the tolerance:
        // at 1.0 only page 1 is, at 1.3 pages 1 and 2 are. Flat pages were skipped above and stay
        // out.
        live[size_t(i)] =
            start < m_position + 1.0 - kEpsilon && start + 1.0 > m_position + kEpsilon;
    }
    if (live == m_live)
        return;
    m_live = live;
    Q_EMIT livePagesChanged();
}

// Moves the bar just far enough to show the whole tab. A tab at 300, 80 wide, in a view of 320 at
// offset 0 gives 60. The left edge is checked last, so it wins when a tab is wider than the view.
double TabController::tabBarOffset(double x, double width, double viewWidth, double offset,
                                   double contentWidth) const
{
    double next = offset;
    if (x + width > next + viewWidth)
        next = x + width - viewWidth;
    if (x < next)
        next = x;
    // The inner max keeps the upper bound from going below zero when the content is narrower than
    // the view; std::clamp needs ordered bounds.
    return std::clamp(next, 0.0, std::max(0.0, contentWidth - viewWidth));
}

void TabController::animateTo(int target)
{
    if (target < 0 || target >= kLength)
        return;
    if (m_animating)
        scrollFinished(); // settle the move under way before starting another
    if (target == m_index)
        return;

    const int from = m_index;
    setIndex(target);
    m_target = target;
    setAnimating(true);
    if (std::abs(target - from) > 1) {
        // Lay the pages in between flat: the current page stays where it is on screen and the
        // target sits right beside it.
        for (int i = std::min(from, target) + 1; i < std::max(from, target); ++i)
            m_flat[size_t(i)] = true;
        // The new widths are announced before the jump, since the jump's position is only right
        // for them. Going from 2 to 0, the current page now starts at 1 and the view has to be
        // there before it animates to 0.
        Q_EMIT slotWidthsChanged();
        m_position = slotStart(from);
        updateLive();
        Q_EMIT scrollRequested(m_position, false);
    }
    Q_EMIT scrollRequested(slotStart(target), true);
}

void TabController::viewMoved(double position)
{
    // With NaN every comparison in updateLive would be false and no page would stay live.
    if (std::isnan(position))
        return;
    m_position = position;
    updateLive();
}

void TabController::dragEnded(double position, double velocity)
{
    viewMoved(position);
    // A fling goes to the next page in its direction; a slow release settles on the nearest.
    constexpr double kFlingPagesPerSecond = 0.5;
    double settle;
    // Released at 1.3, a fast forward fling settles on 2, a fast backward one on 1, and a slow
    // release also on 1.
    if (velocity > kFlingPagesPerSecond)
        settle = std::floor(position + kEpsilon) + 1.0;
    else if (velocity < -kFlingPagesPerSecond)
        settle = std::ceil(position - kEpsilon) - 1.0;
    else
        settle = std::round(position);
    const int target = std::clamp(int(settle), 0, kLength - 1);
    // When the page stays the same this signals nothing, but the scroll below is still requested
    // and brings the view back to its start.
    setIndex(target);
    m_target = target;
    setAnimating(true);
    Q_EMIT scrollRequested(slotStart(target), true);
}

void TabController::scrollFinished()
{
    if (!m_animating)
        return;
    // Has to be read before the slots are restored, as it decides whether the view needs a
    // corrective jump.
    const bool warped = std::any_of(m_flat.begin(), m_flat.end(), [](bool f) { return f; });
    setAnimating(false);
    m_position = slotStart(m_target);
    if (warped) {
        // With full widths again the target starts at its own index, so the view jumps there
        // without animation: after a move from 0 to 2 the position goes from 1 to 2.
        m_flat.fill(false);
        Q_EMIT slotWidthsChanged();
        m_position = m_target;
        Q_EMIT scrollRequested(m_position, false);
    }
    updateLive();
}

// --- HomeScaffoldState -----------------------------------------------------------------------

HomeScaffoldState::HomeScaffoldState(QObject *parent) : QObject(parent)
{
    const ButtonBar &first = buttonBars()[0];
    m_productKey = first.tab;
    m_productTitle = displayTitle(first.tab);
    m_environment = homeTabs()[0];
    m_tabController = new TabController(this);
}

HomeScaffoldState::~HomeScaffoldState() = default;

void HomeScaffoldState::classBegin()
{
    // The screen's initialisation, in its order: the console line, the tab controller and its
    // listener, the download callback, then the two subscriptions.
    console::line(QStringLiteral("init"));
    // Connected before the TabChange subscription below, so a tab change from the bus already
    // finds the environment following the index.
    connect(m_tabController, &TabController::indexChanged, this,
            &HomeScaffoldState::onTabIndexChanged);
    registerDownloadCallback(AppContext::current().services(), AppContext::current().bus());
    // Maps the header's value to pixels: 1 puts the picture at 0, 0.5 at -40 and 0 at -80.
    m_barScroll = AppContext::current().bus().on<BarScroll>(
        [this](const BarScroll &e) { setBackgroundTop((e.animationVal - 1.0) * 80.0); });
    m_tabChange = AppContext::current().bus().on<TabChange>(
        [this](const TabChange &e) { m_tabController->animateTo(e.tab); });
}

void HomeScaffoldState::componentComplete()
{
    m_complete = true;
    didChangeDependencies();
}

void HomeScaffoldState::didChangeDependencies()
{
    // The light status-bar request of a phone has no counterpart on the desktop.
    console::line(QStringLiteral("didChangeDependencies"));
}

void HomeScaffoldState::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void HomeScaffoldState::setWindowSize(const QSizeF &size)
{
    if (size == m_windowSize)
        return;
    // Must be taken before m_windowSize is overwritten.
    const bool known = m_windowSize.width() > 0 && m_windowSize.height() > 0;
    const bool valid = size.width() > 0 && size.height() > 0;
    m_windowSize = size;
    Q_EMIT windowSizeChanged();
    // The first size the screen learns is the one it was created for; only later changes are
    // changes of its dependencies.
    if (m_complete && known && valid)
        didChangeDependencies();
}

QUrl HomeScaffoldState::backgroundSource() const
{
    return image(QStringLiteral("img_") + m_productKey + QStringLiteral("_bg.png"));
}

double HomeScaffoldState::shrinkOffset() const
{
    // Limits the header's shrinking to 40 pixels; a page pulled above its top has a negative
    // offset and counts as 0.
    return std::clamp(m_offsets[size_t(m_tabController->index())], 0.0, 40.0);
}

QStringList HomeScaffoldState::tabLabels() const
{
    return QStringList(homeTabs().begin(), homeTabs().end());
}

QStringList HomeScaffoldState::tabTexts() const
{
    QStringList texts;
    for (const QString &label : homeTabs())
        texts.append(displayLabel(label));
    return texts;
}

QUrl HomeScaffoldState::barIcon(const QString &tab, bool current)
{
    return image(QStringLiteral("icon_") + tab +
                 (current ? QStringLiteral("_highlight@3x.png") : QStringLiteral("@3x.png")));
}

QVariantList HomeScaffoldState::barItems() const
{
    QVariantList items;
    for (size_t i = 0; i < buttonBars().size(); ++i) {
        const ButtonBar &bar = buttonBars()[i];
        const bool current = bar.tab == m_productKey;
        items.append(QVariantMap{
            {QStringLiteral("text"), bar.text},
            {QStringLiteral("key"), bar.tab},
            {QStringLiteral("icon"), barIcon(bar.tab, current)},
            {QStringLiteral("selected"), int(i) == m_currentIndex},
        });
    }
    return items;
}

void HomeScaffoldState::_onBottomNavigationBarTapped(int index)
{
    if (index < 0 || index >= int(buttonBars().size()))
        return;
    const ButtonBar &bar = buttonBars()[size_t(index)];
    m_currentIndex = index;
    m_productKey = bar.tab;
    m_productTitle = displayTitle(bar.tab);
    // Signalled once key and title are both set, and before the bus event, so bindings already
    // show the new product when subscribers hear of it.
    Q_EMIT productChanged();

    AppArguments change;
    change.id = 0;
    change.tab = m_productKey;
    change.env = QString(QLatin1String(""));
    AppContext::current().bus().fire(std::move(change));
}

void HomeScaffoldState::nextTab()
{
    m_tabController->animateTo((m_tabController->index() + 1) % TabController::kLength);
}

void HomeScaffoldState::previousTab()
{
    // Adding kLength - 1 instead of subtracting 1 keeps the operand of % from going negative: from
    // page 0 it gives the last page.
    m_tabController->animateTo((m_tabController->index() + TabController::kLength - 1) %
                               TabController::kLength);
}

void HomeScaffoldState::onTabIndexChanged()
{
    // Needs homeTabs() to hold at least as many entries as the controller has pages.
    const QString environment = homeTabs()[size_t(m_tabController->index())];
    if (environment != m_environment) {
        m_environment = environment;
        Q_EMIT environmentChanged();
    }
    Q_EMIT shrinkOffsetChanged(); // the header follows the newly selected page's own offset
}

void HomeScaffoldState::setBackgroundTop(double top)
{
    // The header publishes on every layout and every redraw here lays it out again: only a
    // value that moves the picture may cause a redraw.
    if (top == m_backgroundTop)
        return;
    m_backgroundTop = top;
    Q_EMIT backgroundTopChanged();
}

void HomeScaffoldState::pageScrolled(int page, double offset)
{
    if (page < 0 || page >= TabController::kLength || std::isnan(offset))
        return;
    // Compares the clamped value of the selected page, so scrolling another page, or going from 50
    // to 90, is stored without a signal.
    const double before = shrinkOffset();
    m_offsets[size_t(page)] = offset;
    if (shrinkOffset() != before)
        Q_EMIT shrinkOffsetChanged();
}

void HomeScaffoldState::pageLoaded(int page, int count)
{
    // A load of a page that is not selected is ignored without using up the one report.
    if (m_firstListReported || page != m_tabController->index())
        return;
    // Set before the signals, so a handler that leads back here cannot report a second time.
    m_firstListReported = true;
    Q_EMIT firstListLoaded(count);
    Q_EMIT AppContext::current().milestones().firstListLoaded(count);
}

} // namespace orvo
