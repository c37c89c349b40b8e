#include "homeList.h"

#include "api/get.h"
#include "core/console.h"
#include "scrollWatch.h"
#include "util/lib.h"
#include "util/var.h"

#include <QHash>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// A further page is asked for once the user rests within this distance of the end.
constexpr double kPagingReach = 100.0;
// Offsets closer than this are one place (contentY and originY are summed and subtracted).
constexpr double kSamePlace = 0.01;

// Scroll positions of lists that were discarded, for the next list of the same key.
QHash<QString, double> &scrollMemory()
{
    static QHash<QString, double> memory;
    return memory;
}

} // namespace

// Loads outlive their list; this tells them whether it is still there and, if not, how many
// records it held when it went (the count line is still written then).
struct HomeListState::Liveness
{
    bool alive = true;
    qsizetype held = 0;
};

HomeListState::HomeListState(QObject *parent)
    : QAbstractListModel(parent), m_alive(std::make_shared<Liveness>()),
      m_watch(new ScrollWatch(this))
{
    connect(m_watch, &ScrollWatch::directionChanged, this, &HomeListState::onUserScrollDirection);
    connect(m_watch, &ScrollWatch::pullReleased, this, &HomeListState::refresh);
    connect(m_watch, &ScrollWatch::offsetChanged, this, [this] {
        m_offset = m_watch->offset();
        Q_EMIT scrollOffsetChanged();
    });
    connect(m_watch, &ScrollWatch::extentChanged, this, &HomeListState::applyRestore);
    connect(m_watch, &ScrollWatch::movedElsewhere, this, [this] { m_restoreTarget.reset(); });
    // The empty view after the last card has no size; the others are measured when built.
    m_watch->setLastRowExtent([this] {
        return _cardBuild(int(m_list.size()), m_env).kind == QLatin1String("end") ? 0.0 : -1.0;
    });
}

HomeListState::~HomeListState()
{
    m_watch->disconnect(this);
    rememberOffset();
    m_alive->alive = false;
    m_alive->held = qsizetype(m_list.size());
    m_productLineSub.cancel();
    m_searchSub.cancel();
}

void HomeListState::setTab(const QString &tab)
{
    // Only the product-line event reloads; a new tab alone just names the next loads.
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

void HomeListState::setEnv(const QString &env)
{
    if (m_env == env)
        return;
    m_env = env;
    if (!m_list.empty())
        Q_EMIT dataChanged(index(0), index(int(m_list.size()) - 1), {IconCardRole});
    Q_EMIT envChanged();
}

void HomeListState::setSearch(bool search)
{
    if (m_search == search)
        return;
    m_search = search;
    Q_EMIT searchChanged();
}

QVariant HomeListState::queryValue() const
{
    return m_query ? QVariant(*m_query) : QVariant();
}

void HomeListState::setQueryValue(const QVariant &query)
{
    Text next;
    if (query.isValid() && !query.isNull())
        next = query.toString();
    if (next == m_query)
        return;
    m_query = next;
    Q_EMIT queryChanged();
}

QQuickItem *HomeListState::view() const
{
    return m_watch->view();
}

void HomeListState::setView(QQuickItem *view)
{
    if (m_watch->view() == view)
        return;
    m_watch->setView(view);
    m_offset = m_watch->offset();
    Q_EMIT viewChanged();
    Q_EMIT scrollOffsetChanged();
}

QVariant HomeListState::messageValue() const
{
    return m_message ? QVariant(*m_message) : QVariant();
}

double HomeListState::scrollOffset() const
{
    return m_watch->offset();
}

double HomeListState::pullDistance() const
{
    return m_watch->pullDistance();
}

double HomeListState::pullThreshold() const
{
    return ScrollWatch::kPullThreshold;
}

void HomeListState::componentComplete()
{
    start();
}

void HomeListState::start()
{
    if (m_started)
        return;
    m_started = true;
    _getData(m_tab, m_env, true, 1, m_query);
    m_productLineSub = eventBus().on<AppArguments>([this](const AppArguments &e) {
        if (!e.tab || e.tab->isEmpty())
            return;
        _getData(*e.tab, m_env, true);
    });
    m_searchSub = eventBus().on<SearchQuery>([this](const SearchQuery &e) {
        console::line(e.query);
        if (e.query.isEmpty()) {
            // Emptied without a load; the placeholder shows in place of the records.
            beginResetModel();
            m_list.clear();
            endResetModel();
            Q_EMIT loadStateChanged();
            return;
        }
        _getData(m_tab, m_env, true, 1, e.query);
    });
}

void HomeListState::_getData(const QString &tab, const QString &env, bool init, qint64 page,
                             const Text &query)
{
    startLoad(LoadCall{tab, env, init, page, query});
}

void HomeListState::startLoad(const LoadCall &call)
{
    const quint64 loadId = m_nextLoad++;
    if (!m_isLoading) {
        m_isLoading = true;
        trailingChanged();
        Q_EMIT loadStateChanged();
    }
    getDataList(
        call.tab, call.env, call.query,
        [this, alive = m_alive, loadId, call](const Result<AppListPtr> &result) {
            if (!result.ok()) {
                reportUnhandled(result.error());
                if (alive->alive)
                    applyFailure(loadId, call, result.error());
                return;
            }
            if (alive->alive)
                applyPage(loadId, call, result.value());
            console::line(QString::number(alive->alive ? qsizetype(m_list.size()) : alive->held));
        },
        call.page);
}

void HomeListState::applyPage(quint64 loadId, const LoadCall &call, const AppListPtr &page)
{
    // Whichever load completes first ends the loading state; loads are neither queued
    // nor cancelled.
    m_isLoading = false;
    m_loadFailed = false;
    m_failure.clear();
    if (call.init) {
        m_restoreTarget.reset(); // a new first page starts at the top
        beginResetModel();
        m_list = page->list;
        endResetModel();
    } else if (!page->list.empty()) {
        const int first = int(m_list.size());
        beginInsertRows({}, first, first + int(page->list.size()) - 1);
        m_list.insert(m_list.end(), page->list.begin(), page->list.end());
        endInsertRows();
    }
    if (!call.init)
        trailingChanged();
    m_page = page->page;
    m_total = page->total;
    m_message = page->message;
    Q_EMIT loadStateChanged();
    endRefreshIf(loadId);
    if (m_restorePending && !m_list.empty()) {
        m_restorePending = false;
        restoreOffset();
    }
}

void HomeListState::applyFailure(quint64 loadId, const LoadCall &call, const QString &error)
{
    // The records stay; the list stops waiting so the user can pull again or retry.
    m_isLoading = false;
    m_loadFailed = true;
    m_failure = error;
    m_failedCall = call;
    trailingChanged();
    Q_EMIT loadStateChanged();
    endRefreshIf(loadId);
}

void HomeListState::endRefreshIf(quint64 loadId)
{
    if (m_refreshing && loadId == m_refreshLoad) {
        m_refreshing = false;
        Q_EMIT refreshingChanged();
    }
}

void HomeListState::trailingChanged()
{
    const QModelIndex last = index(int(m_list.size()));
    Q_EMIT dataChanged(last, last, {KindRole});
}

void HomeListState::refresh()
{
    if (!m_started || m_search || m_refreshing)
        return; // the search list's refresh ends at once; one refresh at a time
    m_refreshing = true;
    m_refreshLoad = m_nextLoad;
    Q_EMIT refreshingChanged();
    _getData(m_tab, m_env, true);
}

void HomeListState::retry()
{
    if (!m_loadFailed)
        return;
    startLoad(m_failedCall);
}

void HomeListState::onUserScrollDirection()
{
    m_restoreTarget.reset(); // the user has taken over
    if (m_search)
        return;
    const double offset = m_watch->offset();
    const double maxOffset = m_watch->maxOffset();
    console::line(offsetText(maxOffset) + QLatin1String("-----") + offsetText(offset) +
                  QLatin1String("----count20 ---- total ") + QString::number(m_total));
    // Rest is also when the position is worth keeping for the next list of this key.
    if (!m_watch->inMotion())
        rememberOffset();
    // Further pages while the catalogue has more than the list holds.
    if (offset > 0 && offset + kPagingReach >= maxOffset && qint64(m_list.size()) < m_total &&
        !m_isLoading)
        _getData(m_tab, m_env, false, m_page + 1);
}

HomeListState::CardView HomeListState::_cardBuild(int index, const QString &env) const
{
    if (m_list.empty() && !m_isLoading)
        return {m_loadFailed ? QStringLiteral("failed") : QStringLiteral("empty"), {}, false};
    if (index == int(m_list.size()))
        return {loading(), {}, false};
    return {QStringLiteral("card"), m_list[size_t(index)], env == latestLabel()};
}

QString HomeListState::loading() const
{
    return m_isLoading ? QStringLiteral("loading") : QStringLiteral("end");
}

AppRecord HomeListState::recordAt(int index) const
{
    if (index < 0 || index >= int(m_list.size()))
        return {};
    return AppRecord(m_list[size_t(index)]);
}

int HomeListState::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_list.size()) + 1;
}

QVariant HomeListState::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() > int(m_list.size()))
        return {};
    const CardView view = _cardBuild(index.row(), m_env);
    switch (role) {
    case KindRole:
        return view.kind;
    case RecordRole:
        return QVariant::fromValue(AppRecord(view.record));
    case IconCardRole:
        return view.iconCard;
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeListState::roleNames() const
{
    return {{KindRole, "kind"}, {RecordRole, "record"}, {IconCardRole, "iconCard"}};
}

QString HomeListState::memoryKey() const
{
    // The search page's list keeps its place apart from the home list of the same pair.
    return (m_search ? QStringLiteral("search:") : QString()) + m_tab + m_env;
}

void HomeListState::rememberOffset()
{
    // Read from the last report, not the view: the view may be gone when the list goes.
    if (m_list.empty())
        return; // an empty list has no place worth keeping
    scrollMemory().insert(memoryKey(), std::max(0.0, m_offset));
}

void HomeListState::restoreOffset()
{
    m_restoreTarget = rememberedOffset(memoryKey());
    QQuickItem *view = m_watch->view();
    if (!m_restoreTarget || !view)
        return;
    // Until the first frame with the records is drawn, delegates may still settle their
    // heights (in the polish pass before it) and the view its estimates: keep the offset
    // until then, or until someone else moves the list. After that any change of length is
    // the user's doing (a card unfolded) and must not move the list.
    const auto endAtFrame = [this](QQuickWindow *window) {
        if (window)
            connect(
                window, &QQuickWindow::frameSwapped, this, [this] { m_restoreTarget.reset(); },
                Qt::SingleShotConnection);
    };
    if (view->window())
        endAtFrame(view->window());
    else // the first page came before the view was put in a window
        connect(view, &QQuickItem::windowChanged, this, endAtFrame, Qt::SingleShotConnection);
    applyRestore();
}

void HomeListState::applyRestore()
{
    QQuickItem *view = m_watch->view();
    if (!m_restoreTarget || !view || m_applyingRestore)
        return;
    m_applyingRestore = true;
    // Moving builds the delegates that come into view, and the view re-estimates its length
    // and start from them: go again until the offset holds (a few passes at most).
    for (int pass = 0; pass < 4; ++pass) {
        QMetaObject::invokeMethod(view, "forceLayout");
        const double want = std::min(*m_restoreTarget, m_watch->maxOffset());
        if (std::abs(m_watch->offset() - want) < kSamePlace)
            break;
        m_watch->setOffset(want);
    }
    m_offset = m_watch->offset();
    m_applyingRestore = false;
}

std::optional<double> HomeListState::rememberedOffset(const QString &key)
{
    const auto it = scrollMemory().constFind(key);
    if (it == scrollMemory().constEnd())
        return std::nullopt;
    return *it;
}

void HomeListState::forgetScrollOffsets()
{
    scrollMemory().clear();
}

} // namespace orvo
