#pragma once

#include "navigation/router.h"
#include "navigation/searchOpener.h"
#include "platform/clipboardShare.h"
#include "platform/colorScheme.h"
#include "platform/services.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace orvo {

class CatalogueSource;
class DeviceService;
class DownloadStore;
class EventBus;
class Following;
class InstallNotifier;
class Scheduler;
class StartupMilestones;

// Everything of one run that outlives its screens: the desktop's services (or a test's fakes),
// the catalogue source, and the app-wide objects made from them (the bus, the router, the search
// opener, the share notice, the start-up milestones, the builds' downloads). The program's root
// (runner::AppRoot) makes the one of a run, a test makes its own (tests/support/fakes.h); each
// member is made in the constructor, in the order below, and nothing is made later or on first
// use. Lower layers get what they need from here through their constructors; the views that
// QML creates, which have no constructor of ours, reach it as QML does: through the one
// instance the QML singleton AppContext hands out.
class AppContext : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(orvo::Router *router READ routerObject CONSTANT)
    Q_PROPERTY(orvo::Search *search READ searchObject CONSTANT)
    Q_PROPERTY(orvo::ShareNotice *shareNotice READ shareNoticeObject CONSTANT)
    Q_PROPERTY(orvo::ColorScheme *colorScheme READ colorSchemeObject CONSTANT)

public:
    // The share sheet is made once the notice it may confirm with exists.
    using ShareFactory = std::function<std::shared_ptr<ShareService>(ShareNotice &notice)>;

    // Every service must be set. While it lives, this is the context QML and the views get.
    AppContext(DesktopServices services, std::shared_ptr<CatalogueSource> catalogue,
               const ShareFactory &share);
    ~AppContext() override;
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // The QML singleton: the context that lives (QML never owns it). There is always one while
    // a view exists; none is a fault of the host, reported as such.
    static AppContext *create(QQmlEngine *, QJSEngine *);
    // The context that lives, for the views QML creates.
    static AppContext &current();
    static bool exists();

    const DesktopServices &services() const { return m_services; }
    Scheduler &scheduler() const { return *m_services.scheduler; }
    OsQuery &osQuery() const { return *m_services.osQuery; }
    DeviceService &devices() const { return *m_services.devices; }
    ShareService &share() const { return *m_share; }
    const std::shared_ptr<CatalogueSource> &catalogue() const { return m_catalogue; }
    // A test points a running context at another catalogue; the lists read it at each load.
    void setCatalogue(std::shared_ptr<CatalogueSource> catalogue);

    EventBus &bus() const { return *m_bus; }
    Router &router() const { return *m_router; }
    Search &search() const { return *m_search; }
    ShareNotice &shareNotice() const { return *m_shareNotice; }
    StartupMilestones &milestones() const { return *m_milestones; }
    DownloadStore &downloads() const { return *m_downloads; }
    // Light or dark; light until the program's root says otherwise (--theme).
    ColorScheme &colorScheme() const { return *m_colorScheme; }
    // The followed channels, made after the context (they poll its catalogue) and gone before
    // it; null in a run or test that follows nothing.
    Following *following() const { return m_following; }
    void setFollowing(Following *following) { m_following = following; }

private:
    Router *routerObject() const { return m_router.get(); }
    Search *searchObject() const { return m_search.get(); }
    ShareNotice *shareNoticeObject() const { return m_shareNotice.get(); }
    ColorScheme *colorSchemeObject() const { return m_colorScheme.get(); }

    DesktopServices m_services;
    std::shared_ptr<CatalogueSource> m_catalogue;
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Search> m_search;
    std::unique_ptr<ShareNotice> m_shareNotice;
    std::shared_ptr<ShareService> m_share;
    std::unique_ptr<StartupMilestones> m_milestones;
    std::unique_ptr<DownloadStore> m_downloads;
    std::unique_ptr<ColorScheme> m_colorScheme;
    Following *m_following = nullptr;
    AppContext *m_previous = nullptr; // a context that lived before this one (a nested test)
};

} // namespace orvo
