#pragma once

#include "eventBus/home.h"
#include "pages/scrollWatch.h"
#include "util/args.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace orvo {

class ScrollMemory;

// State of one build list (HomeList.qml): its records, loads, bus subscriptions, paging and
// pull-to-refresh. It is also the list view's model: one position per record plus one
// trailing position for the loading indicator, or a single placeholder when there is
// nothing to show. Where a list stood, and putting it back there, is its ScrollMemory's
// (pages/scrollMemory.h); the view's metrics and moves go through its ScrollWatch.
class HomeListState : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Configuration, given by the creator.
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString env READ env WRITE setEnv NOTIFY envChanged)
    Q_PROPERTY(bool search READ search WRITE setSearch NOTIFY searchChanged)
    // Search text of the first load; undefined when absent.
    Q_PROPERTY(QVariant query READ queryValue WRITE setQueryValue NOTIFY queryChanged)
    // The scroll tracking: the view binds its metrics into it and carries out its moves.
    Q_PROPERTY(orvo::ScrollWatch *scroll READ scroll CONSTANT)
    // State.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadStateChanged)
    Q_PROPERTY(qint64 page READ page NOTIFY loadStateChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY loadStateChanged)
    Q_PROPERTY(QVariant message READ messageValue NOTIFY loadStateChanged)
    Q_PROPERTY(int count READ count NOTIFY loadStateChanged)
    // The list holds as many records as it ever will (kMaxRecords) and asks for no more.
    Q_PROPERTY(bool full READ full NOTIFY loadStateChanged)
    // What the row after the last card says then.
    Q_PROPERTY(QString fullNotice READ fullNotice CONSTANT)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadStateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY loadStateChanged)
    // A load failed while the list kept its cards: a small notice over them says so.
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY loadStateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY loadStateChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // Pixels scrolled from the top of the content, head item included.
    Q_PROPERTY(double scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)
    // How far the list is pulled down past its top (drives the pull indicator).
    Q_PROPERTY(double pullDistance READ pullDistance NOTIFY scrollOffsetChanged)
    Q_PROPERTY(double pullThreshold READ pullThreshold CONSTANT)
    // The branch filter: "" shows every branch. Setting it loads the first page of that
    // branch; paging keeps it. `branches` are the chips: "全部" first, then the branches the
    // catalogue names for the product line and environment (CatalogueSource::branches), then
    // those of loaded builds it did not name; empty while no branch is known (an older
    // server), so the list looks as before. Choosing a chip leaves `branches` as it is, so
    // the chips (and the focus on one) stay.
    Q_PROPERTY(QString branch READ branch WRITE setBranch NOTIFY branchChanged)
    Q_PROPERTY(QStringList branches READ branches NOTIFY branchesChanged)
    // "复制最新链接" was pressed a moment ago: its confirmation shows beside it for
    // ShareNotice::kShownMs.
    Q_PROPERTY(bool linkCopied READ linkCopied NOTIFY linkCopiedChanged)
    // The server's link to the newest build of this list's channel ("复制最新链接"); empty when
    // no loaded build names it (an older server, the "最新" and search lists).
    Q_PROPERTY(QString latestLink READ latestLink NOTIFY loadStateChanged)
    // "关注": the desktop tells of new builds of this list's channel (Following); offered
    // when the program follows channels and the server sends build facts.
    // Every follow property is read from the one set of followed channels for the product line
    // and environment the list shows now: it is notified at each change of either, too.
    Q_PROPERTY(bool followAvailable READ followAvailable NOTIFY followChanged)
    Q_PROPERTY(bool followed READ followed NOTIFY followChanged)
    // Offered where the tools are not made for branches or a link: the channel is followed,
    // or it has no build yet (a team waits for its first one).
    Q_PROPERTY(bool followOffered READ followOffered NOTIFY followChanged)
    // "关注 Tarn股票 RC": the channel as a person says it.
    Q_PROPERTY(QString followName READ followName NOTIFY followChanged)
    // The window that shows the list: a remembered position is put back until the first frame
    // with the records has been presented in it.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    enum Role
    {
        KindRole = Qt::UserRole + 1, // "card", "loading", "end", "full", "empty" or "failed"
        RecordRole,                  // orvo::AppRecord of a card position
        IconCardRole,                // the card's flag for the 最新 tab
        IsNewRole,                   // came by following and not seen yet: the "新" badge
    };
    Q_ENUM(Role)

    // What one position shows.
    struct RowContent
    {
        QString kind;
        AppArgumentsPtr record;
        bool iconCard = false;
    };

    // The most records one list holds, whatever the catalogue claims to have.
    static constexpr qsizetype kMaxRecords = 100'000;

    explicit HomeListState(QObject *parent = nullptr);
    ~HomeListState() override;

    QString tab() const { return m_tab; }
    void setTab(const QString &tab);
    QString env() const { return m_env; }
    void setEnv(const QString &env);
    bool search() const { return m_search; }
    void setSearch(bool search);
    const OptText &query() const { return m_query; }
    QVariant queryValue() const;
    void setQueryValue(const QVariant &query);
    ScrollWatch *scroll() const { return m_watch; }

    // True while any load of the list is outstanding, also one whose answer will be dropped.
    bool isLoading() const { return m_outstanding > 0; }
    qint64 page() const { return m_page; }
    qint64 total() const { return m_total; }
    const OptText &message() const { return m_message; }
    QVariant messageValue() const;
    int count() const { return int(m_list.size()); }
    const std::vector<AppArgumentsPtr> &list() const { return m_list; }
    bool full() const { return qsizetype(m_list.size()) >= kMaxRecords; }
    static QString fullNotice();
    // Whether a further page may still bring records: the list is below the catalogue's total
    // and its cap, and its last further page added something.
    bool morePages() const;
    bool loadFailed() const { return m_loadFailed; }
    QString failure() const { return m_failure; }
    bool noticeShown() const { return m_loadFailed && !m_list.empty(); }
    QString notice() const;
    bool refreshing() const { return m_refreshing; }
    double scrollOffset() const;
    double pullDistance() const;
    double pullThreshold() const;
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    QString branch() const { return m_branch; }
    void setBranch(const QString &branch);
    QStringList branches() const;
    QString latestLink() const;
    // The chip's label for a branch filter value, and back: "全部" is no filter.
    static QString allBranchesLabel() { return QCoreApplication::translate("homeList", "全部"); }
    // A chip was picked: its label ("全部" or a branch).
    Q_INVOKABLE void chooseBranch(const QString &label);
    bool followAvailable() const;
    bool followed() const;
    bool followOffered() const;
    QString followName() const;
    Q_INVOKABLE void toggleFollow();
    // New builds of the channel the list shows (newest first) go on top, each build once;
    // the cards in view stay where they are.
    void prependNew(const QString &tab, const QString &env,
                    const std::vector<AppArgumentsPtr> &records);
    // "复制最新链接": hands latestLink to the share service (the desktop copies it); with a
    // branch chosen, the link names it (?branch=), so it leads to that branch's newest build.
    Q_INVOKABLE void copyLatestLink();
    bool linkCopied() const { return m_linkCopied; }

    // Starts one load and returns at once (see the class comment of the load rules in .cpp).
    void _getData(const QString &tab, const QString &env, bool init, qint64 page = 1,
                  const OptText &query = {});
    // What position `index` shows for environment `env`.
    RowContent _cardBuild(int index, const QString &env) const;
    // What the position after the last record shows.
    QString loading() const;

    // Pull-to-refresh (also the home screen's keyboard refresh).
    Q_INVOKABLE void refresh();
    // Runs the load that failed again; the first page when the list holds nothing.
    Q_INVOKABLE void retry();
    Q_INVOKABLE orvo::AppRecord recordAt(int index) const;

    // The scroll position remembered for a product line + environment key ("tarnRC").
    static std::optional<double> rememberedOffset(const QString &key);
    static void forgetScrollOffsets();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // How long a new card must stay in view to count as seen.
    static constexpr int kSeenAfterMs = 2000;
    bool isNew(qint64 id) const { return m_newIds.contains(id); }

    void classBegin() override {}
    void componentComplete() override;

public Q_SLOTS:
    // The user's scroll direction changed: the paging check.
    void onUserScrollDirection();

Q_SIGNALS:
    void tabChanged();
    void envChanged();
    void searchChanged();
    void queryChanged();
    void windowChanged();
    void loadStateChanged();
    void branchChanged();
    void branchesChanged();
    void linkCopiedChanged();
    void followChanged();
    void refreshingChanged();
    void scrollOffsetChanged();
    // The view is to lay out its rows now (ListView.forceLayout()), so that its length and
    // start are measured from the rows a move has just built.
    void layoutRequested();

private:
    struct Liveness;
    struct LoadCall
    {
        QString tab, env;
        bool init = true;
        qint64 page = 1;
        OptText query;
        QString branch; // the branch filter, "" for every branch
        // The first page after the search page closed: the place of before may come back.
        bool afterSearch = false;
    };
    // What the list's records answer: the question of its latest first-page request.
    struct Question
    {
        bool valid = false; // false once emptied: no answer belongs to it
        QString tab, env;
        OptText query;
        QString branch;
        bool operator==(const Question &) const = default;
    };

    void start();
    void startLoad(const LoadCall &call);
    // Whether an answer to this load may still change the list (see the load rules in .cpp).
    bool answersCurrentQuestion(quint64 loadId, const LoadCall &call) const;
    // One load fewer under way; true when it was the last. The caller then announces the
    // trailing row once the list holds its new records.
    bool loadEnded();
    // One load's answer has come: true when it may change the list; otherwise the load's end
    // is announced and the answer is to be dropped.
    bool takesAnswer(quint64 loadId, const LoadCall &call);
    // Records may still come: a load is under way, or the first request is yet to be made
    // (a view that completes before this state must not show it as empty).
    bool awaitingRecords() const { return isLoading() || !m_started; }
    void applyPage(quint64 loadId, const LoadCall &call, const AppListPtr &page);
    // A first page's records, each build once (by id) and no more than the cap; their ids.
    void takeFirstPage(const std::vector<AppArgumentsPtr> &records);
    // Appends the builds of a further page that the list does not hold yet, up to the cap;
    // returns how many.
    qsizetype appendNew(const std::vector<AppArgumentsPtr> &records);
    // The builds of `records` the list does not hold yet, each once and up to the cap; their
    // ids count as held from now on.
    std::vector<AppArgumentsPtr> takeUnseen(const std::vector<AppArgumentsPtr> &records);
    // Keeps the branches of a load's builds for the chips.
    void noteBranches(const LoadCall &call, const std::vector<AppArgumentsPtr> &records);
    // Asks the catalogue for the branches of (tab, env), for the chips.
    void askBranches(const QString &tab, const QString &env);
    // The chips again from what is known; branchesChanged when they differ.
    void updateChips();
    void applyFailure(quint64 loadId, const LoadCall &call, const QString &error);
    void onSearchQuery(const SearchQuery &e);
    void onSearchClosed();
    void endRefreshIf(quint64 loadId);
    void trailingChanged();
    QString memoryKey() const;
    void rememberOffset();
    void restoreOffset(std::optional<double> target);
    void applyRestore();
    // The new builds in view since when; those in view for kSeenAfterMs are seen.
    void watchNewRows();
    void markSeen(qint64 id);

    QString m_tab, m_env;
    QString m_branch;
    // The branches seen among the builds loaded for m_branchesOf (product line + environment),
    // in order of first sight; bounded.
    QStringList m_branches;
    // What the catalogue named for m_branchesOf; bounded by the source.
    QStringList m_servedBranches;
    QString m_branchesOf;
    QStringList m_chips;
    bool m_linkCopied = false;
    quint64 m_copyGeneration = 0;
    bool m_search = false;
    OptText m_query;
    bool m_started = false;

    std::vector<AppArgumentsPtr> m_list;
    // The ids of m_list: a catalogue that sends a build again does not show it twice.
    QSet<qint64> m_ids;
    // A further page of the current question added nothing: the catalogue has no more to
    // give, whatever its total says. Cleared by the next first page.
    bool m_pagesExhausted = false;
    int m_outstanding = 0;
    quint64 m_latestFirst = 0;
    Question m_question;
    // The page the last applied load asked for (never what the answer claims to be).
    qint64 m_page = 1;
    qint64 m_total = 0;
    OptText m_message;
    bool m_loadFailed = false;
    QString m_failure;
    LoadCall m_failedCall;
    // Home lists: a search text has changed the list since the search page opened, and what
    // it held (and where it stood) before that.
    bool m_heardSearch = false;
    std::vector<AppArgumentsPtr> m_beforeSearch;
    double m_offsetBeforeSearch = 0;

    bool m_refreshing = false;
    quint64 m_refreshLoad = 0;
    quint64 m_nextLoad = 1;
    bool m_restorePending = true; // the first page puts back the place of the list's key
    QPointer<QQuickWindow> m_window;
    double m_offset = 0;

    // Builds that came by following and have not been opened or been in view long enough.
    QSet<qint64> m_newIds;
    QHash<qint64, qint64> m_newInViewSince; // id -> the clock's time it came into view
    quint64 m_seenTimer = 0;

    std::shared_ptr<Liveness> m_alive;
    ScrollWatch *m_watch = nullptr;
    ScrollMemory *m_memory = nullptr; // where lists stood, and the putting back of one
    Subscription m_productLineSub;
    Subscription m_searchSub;
    Subscription m_searchClosedSub;
    QMetaObject::Connection m_followWatch, m_followNew;
};

} // namespace orvo
