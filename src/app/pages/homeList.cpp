#include "pages/homeList.h"

#include "api/catalogueClient.h"
#include "api/get.h"
#include "components/textPrefix.h"
#include "context/appContext.h"
#include "core/console.h"
#include "core/scheduler.h"
#include "downloads/downloadStore.h"
#include "follow/following.h"
#include "navigation/router.h"
#include "pages/scrollMemory.h"
#include "pages/scrollWatch.h"
#include "platform/clipboardShare.h"
#include "platform/services.h"
#include "util/lib.h"
#include "util/var.h"

#include <QCoreApplication>
#include <QHash>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// A further page is asked for once the user rests within this distance of the end.
constexpr double kPagingReach = 100.0;
// Chips beyond this many would not be a filter any more.
constexpr qsizetype kMaxBranchChips = 50;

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
      m_watch(new ScrollWatch(AppContext::current().services().scheduler, this)),
      m_memory(new ScrollMemory(*m_watch, this))
{
    connect(m_memory, &ScrollMemory::layoutRequested, this, &HomeListState::layoutRequested);
    // Whether an empty channel offers 关注 is known once its load has answered.
    connect(this, &HomeListState::loadStateChanged, this, &HomeListState::followChanged);
    connect(m_watch, &ScrollWatch::directionChanged, this, &HomeListState::onUserScrollDirection);
    connect(m_watch, &ScrollWatch::pullReleased, this, &HomeListState::refresh);
    connect(m_watch, &ScrollWatch::offsetChanged, this, [this] {
        m_offset = m_watch->offset();
        Q_EMIT scrollOffsetChanged();
    });
    connect(m_watch, &ScrollWatch::extentChanged, this, &HomeListState::applyRestore);
    connect(m_watch, &ScrollWatch::offsetChanged, this, &HomeListState::watchNewRows);
    connect(m_watch, &ScrollWatch::rowsMoved, this, &HomeListState::watchNewRows);
    // Opening a new build's detail screen is seeing it.
    connect(&AppContext::current().router(), &Router::pushRequested, this,
            [this](const QString &, const QUrl &, const AppRecord &argument) {
                if (argument.valid())
                    markSeen(argument.id());
            });
    connect(m_watch, &ScrollWatch::movedElsewhere, m_memory, &ScrollMemory::stop);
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
    m_searchClosedSub.cancel();
    disconnect(m_followWatch);
    disconnect(m_followNew);
}

void HomeListState::setTab(const QString &tab)
{
    // Only the product-line event reloads; a new tab alone just names the next loads.
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
    Q_EMIT followChanged(); // another channel: its own 关注
}

void HomeListState::setEnv(const QString &env)
{
    if (m_env == env)
        return;
    m_env = env;
    if (!m_list.empty())
        Q_EMIT dataChanged(index(0), index(int(m_list.size()) - 1), {IconCardRole});
    Q_EMIT envChanged();
    Q_EMIT followChanged();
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
    OptText next;
    if (query.isValid() && !query.isNull())
        next = query.toString();
    if (next == m_query)
        return;
    m_query = next;
    Q_EMIT queryChanged();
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
    m_productLineSub = AppContext::current().bus().on<AppArguments>([this](const AppArguments &e) {
        if (!e.tab || e.tab->isEmpty())
            return;
        // Another product line has other branches: its list starts unfiltered.
        if (!m_branch.isEmpty()) {
            m_branch.clear();
            Q_EMIT branchChanged();
            updateChips();
        }
        _getData(*e.tab, m_env, true);
    });
    m_searchSub = AppContext::current().bus().on<SearchQuery>(
        [this](const SearchQuery &e) { onSearchQuery(e); });
    if (Following *following = AppContext::current().following(); following && !m_search) {
        m_followWatch =
            connect(following, &Following::followedChanged, this, &HomeListState::followChanged);
        m_followNew = connect(following, &Following::newBuilds, this, &HomeListState::prependNew);
    }
    if (!m_search)
        m_searchClosedSub = AppContext::current().bus().on<SearchClosed>(
            [this](const SearchClosed &) { onSearchClosed(); });
}

void HomeListState::onSearchQuery(const SearchQuery &e)
{
    console::line(e.query);
    if (!m_search && !m_heardSearch) {
        // The home list behind the search page: keep what it showed, to show it again after.
        m_heardSearch = true;
        m_beforeSearch = m_list;
        m_offsetBeforeSearch = m_offset;
    }
    if (e.query.isEmpty()) {
        // Emptied without a load. The emptying is the newest state of the list: answers to
        // earlier requests are dropped, and a failure of before no longer stands.
        m_latestFirst = m_nextLoad++;
        m_question = {};
        m_loadFailed = false;
        m_failure.clear();
        m_memory->stop();
        beginResetModel();
        takeFirstPage({});
        endResetModel();
        Q_EMIT loadStateChanged();
        return;
    }
    _getData(m_tab, m_env, true, 1, e.query);
}

void HomeListState::onSearchClosed()
{
    // While the page was open this list followed its texts; now it shows its own catalogue
    // again, or it would go on showing one build (or none) with nothing saying why.
    if (!m_heardSearch)
        return;
    m_heardSearch = false;
    LoadCall call{m_tab, m_env, true, 1, std::nullopt, m_branch};
    call.afterSearch = true;
    startLoad(call);
}

void HomeListState::_getData(const QString &tab, const QString &env, bool init, qint64 page,
                             const OptText &query)
{
    startLoad(LoadCall{tab, env, init, page, query, m_search ? QString() : m_branch});
}

// Loads are neither queued nor cancelled, and a server may answer them in any order. So:
//  - a first page is applied only when it answers the latest first-page request (or emptying);
//  - a further page only when it belongs to the question of that latest request;
//  - every other answer is dropped (its count line is still written), and so is its failure;
//  - the list is loading while any of its loads is outstanding.
bool HomeListState::answersCurrentQuestion(quint64 loadId, const LoadCall &call) const
{
    if (call.init)
        return loadId == m_latestFirst;
    return m_question.valid &&
           Question{true, call.tab, call.env, call.query, call.branch} == m_question;
}

void HomeListState::startLoad(const LoadCall &call)
{
    const quint64 loadId = m_nextLoad++;
    if (call.init) {
        m_latestFirst = loadId;
        m_question = Question{true, call.tab, call.env, call.query, call.branch};
    }
    if (m_outstanding++ == 0) {
        trailingChanged();
        Q_EMIT loadStateChanged();
    }
    Callback<AppListPtr> done = [this, alive = m_alive, loadId,
                                 call](const Result<AppListPtr> &result) {
        if (!result.ok()) {
            reportUnhandled(result.error());
            if (alive->alive)
                applyFailure(loadId, call, result.error());
            return;
        }
        if (alive->alive)
            applyPage(loadId, call, result.value());
        console::line(QString::number(alive->alive ? qsizetype(m_list.size()) : alive->held));
    };
    // The chips come from the catalogue, so a branch shows before a page of its builds has.
    if (call.init && !m_search && !call.query)
        askBranches(call.tab, call.env);
    if (call.branch.isEmpty())
        getDataList(*AppContext::current().catalogue(), call.tab, call.env, call.query,
                    std::move(done), call.page);
    else
        AppContext::current().catalogue()->fetchBranch(call.tab, call.env, call.query, call.branch,
                                                       call.page, std::move(done));
}

bool HomeListState::loadEnded()
{
    return --m_outstanding == 0;
}

namespace {
bool sameRecords(const std::vector<AppArgumentsPtr> &page,
                 const std::vector<AppArgumentsPtr> &before)
{
    if (page.empty() || page.size() > before.size())
        return false;
    for (size_t i = 0; i < page.size(); ++i) {
        const AppArguments &a = *page[i];
        const AppArguments &b = *before[i];
        if (a.id != b.id || a.tab != b.tab || a.env != b.env || a.packageName != b.packageName ||
            a.downloadUrl != b.downloadUrl || a.updateInfo != b.updateInfo ||
            a.createTime != b.createTime || a.bundleIdentifier != b.bundleIdentifier ||
            a.buildName != b.buildName || a.packageType != b.packageType ||
            a.version != b.version || a.groupName != b.groupName)
            return false;
    }
    return true;
}
} // namespace

bool HomeListState::takesAnswer(quint64 loadId, const LoadCall &call)
{
    // Announced before the records change, the end of the last load would turn the trailing
    // row of a list still without records into an empty card, built only to be dropped.
    const bool idle = loadEnded();
    if (answersCurrentQuestion(loadId, call))
        return true;
    if (idle)
        trailingChanged();
    Q_EMIT loadStateChanged();
    endRefreshIf(loadId);
    return false;
}

void HomeListState::applyPage(quint64 loadId, const LoadCall &call, const AppListPtr &page)
{
    if (!takesAnswer(loadId, call))
        return;
    m_loadFailed = false;
    m_failure.clear();
    noteBranches(call, page->list);
    std::vector<AppArgumentsPtr> filtered;
    const std::vector<AppArgumentsPtr> *records = &page->list;
    if (!call.branch.isEmpty()) {
        // A server that does not know the filter sends every branch: the list still keeps
        // only the one asked for.
        for (const AppArgumentsPtr &record : page->list)
            if (record->branch == call.branch)
                filtered.push_back(record);
        records = &filtered;
    }
    std::optional<double> backTo;
    if (call.init) {
        m_memory->stop(); // a new first page starts at the top
        if (call.afterSearch && sameRecords(*records, m_beforeSearch))
            backTo = m_offsetBeforeSearch; // the user finds the list where it was
        if (call.afterSearch)
            m_beforeSearch.clear();
        // A reload is where the builds' download outcomes end; running downloads go on.
        QStringList urls;
        urls.reserve(qsizetype(m_list.size()));
        for (const AppArgumentsPtr &record : m_list)
            urls.append(record->downloadUrl.value_or(QString()));
        AppContext::current().downloads().forgetEnded(urls);
        beginResetModel();
        takeFirstPage(*records);
        endResetModel();
    } else if (appendNew(*records) == 0) {
        // A catalogue that answers every page with builds already shown would be asked
        // for ever: it has nothing more to give.
        m_pagesExhausted = true;
    }
    if (!call.init) // a reset builds the trailing row anew
        trailingChanged();
    // The page asked for: a server that calls every answer page 1 must not make the list
    // ask for page 2 again and again.
    m_page = call.page;
    m_total = page->total;
    m_message = page->message;
    Q_EMIT loadStateChanged();
    endRefreshIf(loadId);
    if (m_restorePending && !m_list.empty()) {
        m_restorePending = false;
        restoreOffset(rememberedOffset(memoryKey()));
    } else if (backTo) {
        restoreOffset(backTo);
    }
}

void HomeListState::takeFirstPage(const std::vector<AppArgumentsPtr> &records)
{
    m_list.clear();
    m_ids.clear();
    m_pagesExhausted = false;
    m_list = takeUnseen(records);
}

std::vector<AppArgumentsPtr> HomeListState::takeUnseen(const std::vector<AppArgumentsPtr> &records)
{
    std::vector<AppArgumentsPtr> fresh;
    fresh.reserve(std::min(records.size(), size_t(kMaxRecords)));
    for (const AppArgumentsPtr &record : records) {
        if (qsizetype(m_list.size() + fresh.size()) >= kMaxRecords)
            break;
        if (!m_ids.contains(record->id)) {
            m_ids.insert(record->id);
            fresh.push_back(record);
        }
    }
    return fresh;
}

qsizetype HomeListState::appendNew(const std::vector<AppArgumentsPtr> &records)
{
    const std::vector<AppArgumentsPtr> fresh = takeUnseen(records);
    if (fresh.empty())
        return 0;
    const int first = int(m_list.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    m_list.insert(m_list.end(), fresh.begin(), fresh.end());
    endInsertRows();
    return qsizetype(fresh.size());
}

bool HomeListState::morePages() const
{
    return qint64(m_list.size()) < m_total && !m_pagesExhausted && !full();
}

QString HomeListState::fullNotice()
{
    return QCoreApplication::translate("homeList", "列表已达 %1 个构建的上限，不再加载更多")
        .arg(kMaxRecords);
}

void HomeListState::applyFailure(quint64 loadId, const LoadCall &call, const QString &error)
{
    if (!takesAnswer(loadId, call))
        return;
    // The records stay; the list stops waiting so the user can pull again or retry.
    m_loadFailed = true;
    m_failure = error;
    m_failedCall = call;
    trailingChanged();
    Q_EMIT loadStateChanged();
    endRefreshIf(loadId);
}

QString HomeListState::notice() const
{
    if (!noticeShown())
        return {};
    return textPrefix((m_failedCall.init
                           ? QCoreApplication::translate("homeList", "无法刷新应用目录：")
                           : QCoreApplication::translate("homeList", "无法加载更多版本：")) +
                          CatalogueClient::shortReason(m_failure),
                      kLineTextLimit);
}

void HomeListState::endRefreshIf(quint64 loadId)
{
    if (m_refreshing && loadId == m_refreshLoad) {
        m_refreshing = false;
        Q_EMIT refreshingChanged();
    }
}

void HomeListState::noteBranches(const LoadCall &call, const std::vector<AppArgumentsPtr> &records)
{
    if (m_search)
        return;
    const QString of = call.tab + QLatin1Char('\n') + call.env;
    if (of != m_branchesOf) {
        m_branchesOf = of;
        m_branches.clear();
        m_servedBranches.clear();
    }
    for (const AppArgumentsPtr &record : records) {
        if (m_branches.size() >= kMaxBranchChips)
            break;
        if (record->branch && !record->branch->isEmpty() && !m_branches.contains(*record->branch))
            m_branches.append(textPrefix(*record->branch, kLineTextLimit));
    }
    updateChips();
}

void HomeListState::askBranches(const QString &tab, const QString &env)
{
    const QString of = tab + QLatin1Char('\n') + env;
    if (of != m_branchesOf) {
        m_branchesOf = of;
        m_branches.clear();
        m_servedBranches.clear();
        updateChips();
    }
    AppContext::current().catalogue()->branches(
        tab, env, [this, alive = m_alive, of](const Result<QStringList> &names) {
            // A server without the list (an older one) leaves the branches of the builds.
            if (!alive->alive || of != m_branchesOf || !names.ok())
                return;
            QStringList kept;
            for (const QString &name : names.value()) {
                if (kept.size() >= kMaxBranchChips)
                    break;
                kept.append(textPrefix(name, kLineTextLimit));
            }
            m_servedBranches = kept;
            updateChips();
        });
}

void HomeListState::updateChips()
{
    QStringList chips;
    if (!m_branches.isEmpty() || !m_servedBranches.isEmpty() || !m_branch.isEmpty()) {
        chips.append(allBranchesLabel());
        for (const QStringList *names : {&m_servedBranches, &m_branches}) {
            for (const QString &name : *names) {
                if (chips.size() > kMaxBranchChips)
                    break;
                if (!chips.contains(name))
                    chips.append(name);
            }
        }
        if (!m_branch.isEmpty() && !chips.contains(m_branch))
            chips.append(m_branch);
    }
    if (chips == m_chips)
        return;
    m_chips = chips;
    Q_EMIT branchesChanged();
}

void HomeListState::setBranch(const QString &branch)
{
    if (branch == m_branch)
        return;
    m_branch = branch;
    Q_EMIT branchChanged();
    updateChips();
    if (m_started && !m_search)
        _getData(m_tab, m_env, true);
}

QStringList HomeListState::branches() const
{
    return m_chips;
}

void HomeListState::chooseBranch(const QString &label)
{
    setBranch(label == allBranchesLabel() ? QString() : label);
}

QString HomeListState::latestLink() const
{
    if (m_search)
        return {};
    for (const AppArgumentsPtr &record : m_list) {
        if (!record->latestLink || record->env != m_env || record->tab != m_question.tab)
            continue;
        if (m_question.branch.isEmpty())
            return *record->latestLink;
        QUrl link(*record->latestLink);
        QUrlQuery query(link);
        query.removeAllQueryItems(QStringLiteral("branch"));
        query.addQueryItem(QStringLiteral("branch"),
                           QString::fromLatin1(QUrl::toPercentEncoding(m_question.branch)));
        link.setQuery(query);
        return link.toString(QUrl::FullyEncoded);
    }
    return {};
}

bool HomeListState::followAvailable() const
{
    return !m_search && AppContext::current().following() != nullptr;
}

bool HomeListState::followed() const
{
    return followAvailable() && AppContext::current().following()->followed(m_tab, m_env);
}

bool HomeListState::followOffered() const
{
    if (!followAvailable() || m_tab.isEmpty())
        return false;
    if (followed())
        return true;
    // The answer for this very channel came and holds no build.
    return m_question.valid && m_question.tab == m_tab && m_question.env == m_env &&
           m_question.branch.isEmpty() &&
           (!m_question.query || m_question.query->trimmed().isEmpty()) && !isLoading() &&
           !m_loadFailed &&
           m_list.empty();
}

QString HomeListState::followName() const
{
    const QString channel = displayTitle(m_tab) + QLatin1Char(' ') + displayLabel(m_env);
    return QCoreApplication::translate("homeList", "关注 %1").arg(textPrefix(channel, kLineTextLimit));
}

void HomeListState::toggleFollow()
{
    // Read now, from the channel shown now: never from what the control last displayed.
    if (!followAvailable() || m_tab.isEmpty())
        return;
    Following *following = AppContext::current().following();
    following->setFollowed(m_tab, m_env, !following->followed(m_tab, m_env));
}

void HomeListState::prependNew(const QString &tab, const QString &env,
                               const std::vector<AppArgumentsPtr> &records)
{
    // Only the channel's own unfiltered list: a search or a branch shows other builds.
    if (m_search || tab != m_tab || env != m_env || !m_branch.isEmpty() || !m_question.valid ||
        m_question.tab != tab || (m_question.query && !m_question.query->trimmed().isEmpty()))
        return;
    const std::vector<AppArgumentsPtr> fresh = takeUnseen(records);
    if (fresh.empty())
        return;
    const bool wasEmpty = m_list.empty();
    if (wasEmpty)
        beginResetModel();
    else
        beginInsertRows({}, 0, int(fresh.size()) - 1);
    m_list.insert(m_list.begin(), fresh.begin(), fresh.end());
    m_total += qint64(fresh.size());
    for (const AppArgumentsPtr &record : fresh)
        m_newIds.insert(record->id);
    if (wasEmpty)
        endResetModel();
    else
        endInsertRows();
    noteBranches(LoadCall{tab, env, true, 1, m_question.query, {}}, fresh);
    Q_EMIT loadStateChanged();
}

void HomeListState::markSeen(qint64 id)
{
    if (!m_newIds.remove(id))
        return;
    m_newInViewSince.remove(id);
    for (size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i]->id == id)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {IsNewRole});
}

void HomeListState::watchNewRows()
{
    if (m_newIds.isEmpty())
        return;
    Scheduler &clock = AppContext::current().scheduler();
    const qint64 now = clock.now();
    QList<qint64> seen;
    qint64 nextDue = -1;
    for (size_t i = 0; i < m_list.size(); ++i) {
        const qint64 id = m_list[i]->id;
        if (!m_newIds.contains(id))
            continue;
        if (!m_watch->rowInView(int(i))) {
            m_newInViewSince.remove(id);
            continue;
        }
        const qint64 since = m_newInViewSince.value(id, -1);
        if (since < 0) {
            m_newInViewSince.insert(id, now);
        } else if (now - since >= kSeenAfterMs) {
            seen.append(id);
            continue;
        }
        const qint64 due = m_newInViewSince.value(id) + kSeenAfterMs;
        if (nextDue < 0 || due < nextDue)
            nextDue = due;
    }
    for (qint64 id : seen)
        markSeen(id);
    clock.cancel(m_seenTimer);
    m_seenTimer = 0;
    if (nextDue >= 0)
        m_seenTimer = clock.singleShot(int(std::max<qint64>(0, nextDue - now)), this,
                                       [this] { watchNewRows(); });
}

void HomeListState::copyLatestLink()
{
    const QString link = latestLink();
    if (link.isEmpty())
        return;
    // Confirmed beside the control, not by the window's toast.
    ShareNotice &notice = AppContext::current().shareNotice();
    notice.confirmInPlace(true);
    AppContext::current().share().share(link);
    notice.confirmInPlace(false); // a share that showed no notice leaves the next one as it is
    const quint64 generation = ++m_copyGeneration;
    m_linkCopied = true;
    Q_EMIT linkCopiedChanged();
    AppContext::current().scheduler().singleShot(
        ShareNotice::kShownMs, this, [this, generation] {
            if (generation != m_copyGeneration)
                return;
            m_linkCopied = false;
            Q_EMIT linkCopiedChanged();
        });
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
    if (m_list.empty()) {
        // Nothing to add a further page to: ask the list's question from its start.
        startLoad(
            LoadCall{m_question.tab, m_question.env, true, 1, m_question.query, m_question.branch});
        return;
    }
    LoadCall call = m_failedCall;
    if (!call.init)
        call.page = m_page + 1;
    startLoad(call);
}

void HomeListState::onUserScrollDirection()
{
    m_memory->stop(); // the user has taken over
    if (m_search)
        return;
    const double offset = m_watch->offset();
    const double maxOffset = m_watch->maxOffset();
    console::line(offsetText(maxOffset) + QLatin1String("-----") + offsetText(offset) +
                  QLatin1String("----count20 ---- total ") + QString::number(m_total));
    // Rest is also when the position is worth keeping for the next list of this key.
    if (!m_watch->inMotion())
        rememberOffset();
    // Further pages while the catalogue has more than the list holds and still gives it.
    if (offset > 0 && offset + kPagingReach >= maxOffset && morePages() && !isLoading())
        _getData(m_tab, m_env, false, m_page + 1);
}

HomeListState::RowContent HomeListState::_cardBuild(int index, const QString &env) const
{
    if (m_list.empty() && !awaitingRecords())
        return {m_loadFailed ? QStringLiteral("failed") : QStringLiteral("empty"), {}, false};
    if (index == int(m_list.size()))
        return {loading(), {}, false};
    return {QStringLiteral("card"), m_list[size_t(index)], env == latestLabel()};
}

QString HomeListState::loading() const
{
    if (awaitingRecords())
        return QStringLiteral("loading");
    return full() ? QStringLiteral("full") : QStringLiteral("end");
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
    const RowContent view = _cardBuild(index.row(), m_env);
    switch (role) {
    case KindRole:
        return view.kind;
    case RecordRole:
        return QVariant::fromValue(AppRecord(view.record));
    case IconCardRole:
        return view.iconCard;
    case IsNewRole:
        return view.record != nullptr && m_newIds.contains(view.record->id);
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeListState::roleNames() const
{
    return {{KindRole, "kind"},
            {RecordRole, "record"},
            {IconCardRole, "iconCard"},
            {IsNewRole, "isNew"}};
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
    ScrollMemory::remember(memoryKey(), m_offset);
}

void HomeListState::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    m_memory->setWindow(window);
    Q_EMIT windowChanged();
}

void HomeListState::restoreOffset(std::optional<double> target)
{
    if (m_memory->restore(target))
        m_offset = m_watch->offset();
}

void HomeListState::applyRestore()
{
    if (m_memory->apply())
        m_offset = m_watch->offset();
}

std::optional<double> HomeListState::rememberedOffset(const QString &key)
{
    return ScrollMemory::remembered(key);
}

void HomeListState::forgetScrollOffsets()
{
    ScrollMemory::forgetAll();
}

} // namespace orvo
