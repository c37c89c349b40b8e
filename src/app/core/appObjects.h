#pragma once

#include <memory>

namespace orvo {

class DownloadStore;
class EventBus;
class Router;
class Search;
class ShareNotice;
class StartupMilestones;

// The objects the app keeps for a whole run and reaches through its QML singletons and
// instance() calls: the event bus, the router, the search page's state, the share notice, the
// start-up milestones and the builds' downloads. Whoever makes an AppObjects owns them and deletes
// them with it; while it lives it is the current set. The program's root makes one before its
// window and drops it after; a test or benchmark that makes none gets one at first use, deleted
// when the application object goes.
class AppObjects
{
public:
    AppObjects();
    ~AppObjects();
    AppObjects(const AppObjects &) = delete;
    AppObjects &operator=(const AppObjects &) = delete;

    static AppObjects &current();

    EventBus &bus() const { return *m_bus; }
    Router &router() const { return *m_router; }
    Search &search() const { return *m_search; }
    ShareNotice &shareNotice() const { return *m_shareNotice; }
    StartupMilestones &milestones() const { return *m_milestones; }
    DownloadStore &downloads() const { return *m_downloads; }

private:
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Search> m_search;
    std::unique_ptr<ShareNotice> m_shareNotice;
    std::unique_ptr<StartupMilestones> m_milestones;
    std::unique_ptr<DownloadStore> m_downloads;
    AppObjects *m_previous = nullptr; // the set that was current before this one
};

} // namespace orvo
