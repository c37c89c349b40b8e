#pragma once

#include "core/result.h"
#include "core/settings.h"
#include "util/args.h"

#include <QObject>
#include <memory>

namespace orvo {

class OsQuery;
class Scheduler;

// The one place where catalogue data enters the app. A real catalogue-server client takes the
// mock's place by implementing this and being the source the app's context is built with;
// callers do not change.
//
// Contract: fetch() returns at once; `done` is called exactly once, later, on the user-interface
// thread, with a complete page or an error. Calls are independent and may overlap.
class CatalogueSource
{
public:
    virtual ~CatalogueSource() = default;
    virtual void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
                       Callback<AppListPtr> done) = 0;

    // The same page of one branch's builds only (the list's branch filter). A source that
    // knows no branches answers as fetch() does; the list still shows only that branch.
    virtual void fetchBranch(const QString &tab, const QString &env, const OptText &query,
                             const QString &branch, qint64 page, Callback<AppListPtr> done)
    {
        Q_UNUSED(branch);
        fetch(tab, env, query, page, std::move(done));
    }

    // The branches of the builds the unfiltered question (tab, env) lists, newest first: the
    // list's branch chips, before its further pages are loaded. Same contract as fetch(); a
    // source that knows no branches answers an empty list.
    virtual void branches(const QString &tab, const QString &env, Callback<QStringList> done);

    // What a followed channel's poll learns: its first page, or that it has not changed
    // since the page that `etag` named.
    struct PollAnswer
    {
        bool notModified = false;
        QByteArray etag; // the page's tag, to send next time; empty when the source has none
        AppListPtr page; // null when not modified
    };
    // The first page of a channel, unless it is the page `etag` names (a server that knows
    // tags then answers 304 without a body). Same contract as fetch().
    virtual void poll(const QString &tab, const QString &env, const QByteArray &etag,
                      Callback<PollAnswer> done);
};

// Generates one page of ten records 300 ms (on `scheduler`'s clock) after each call, with
// package links on the settings' file and build server hosts: Android packages where `os` says
// Android, iOS ones elsewhere.
class MockCatalogueSource final : public CatalogueSource
{
public:
    MockCatalogueSource(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<OsQuery> os,
                        Settings settings = {})
        : m_scheduler(std::move(scheduler)), m_os(std::move(os)), m_settings(std::move(settings))
    {
    }
    void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
               Callback<AppListPtr> done) override;
    // Its records name no branch: an empty list, after the same wait as a page.
    void branches(const QString &tab, const QString &env, Callback<QStringList> done) override;

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<OsQuery> m_os;
    Settings m_settings;
};

// The entry the build list calls.
void getDataList(CatalogueSource &source, const QString &tab, const QString &env,
                 const OptText &query, Callback<AppListPtr> done, qint64 page = 1);

// The generator behind the mock source: the page after its wait on `scheduler`.
void mockData(Scheduler &scheduler, const QString &tab, const QString &env, const OptText &query,
              Callback<AppListPtr> done, qint64 getpage, const Settings &settings = {},
              bool android = false);

// Builds the ten mock records of page `getpage` at once (the page mockData delivers after its
// wait): ids getpage × 10 + i, so that each page brings builds of its own.
AppListPtr mockPage(const QString &tab, const QString &env, const Settings &settings = {},
                    bool android = false, qint64 getpage = 1);

} // namespace orvo
