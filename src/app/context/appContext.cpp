/*
 * Holds the services and shared objects that the program's views reach through one current
 * context. The constructor checks what it is given, builds the dependent objects and makes itself
 * current; the destructor hands that place back to the context before it. A required service that
 * is null ends the program with a logged message.
 */
#include "context/appContext.h"

#include "api/get.h"
#include "core/console.h"
#include "core/milestones.h"
#include "core/scheduler.h"
#include "downloads/downloadStore.h"
#include "eventBus/home.h"
#include "navigation/router.h"
#include "navigation/searchOpener.h"
#include "platform/clipboardShare.h"
#include "platform/deviceService.h"
#include "platform/installNotifier.h"

#include <QQmlEngine>
#include <cstdlib>

namespace orvo {

namespace {

AppContext *g_current = nullptr;

[[noreturn]] void fault(const char *what)
{
    console::error(QStringLiteral("app context: ") + QString::fromLatin1(what));
    std::abort();
}

// Passes the pointer through, so a check can sit inside a member initialiser; a null never gets
// past it.
template <typename T> std::shared_ptr<T> required(std::shared_ptr<T> service, const char *what)
{
    if (!service)
        fault(what);
    return service;
}

DesktopServices checked(DesktopServices s)
{
    required(s.scheduler, "no scheduler given");
    required(s.osQuery, "no OS query given");
    required(s.paths, "no path provider given");
    required(s.launcher, "no URL launcher given");
    required(s.downloads, "no download manager given");
    required(s.devices, "no device service given");
    required(s.installNotifier, "no install notifier given");
    return s;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// m_services and m_bus must come before m_downloads, and m_shareNotice before m_share, because the
// later ones dereference them. An empty share factory and one that returns null end in the same
// fault.
AppContext::AppContext(DesktopServices services, std::shared_ptr<CatalogueSource> catalogue,
                       const ShareFactory &share)
    : m_services(checked(std::move(services))),
      m_catalogue(required(std::move(catalogue), "no catalogue source given")),
      m_bus(std::make_unique<EventBus>()), m_router(std::make_unique<Router>()),
      m_search(std::make_unique<Search>()),
      m_shareNotice(std::make_unique<ShareNotice>(*m_services.scheduler)),
      m_share(required(share ? share(*m_shareNotice) : nullptr, "no share service given")),
      m_milestones(std::make_unique<StartupMilestones>()),
      m_downloads(std::make_unique<DownloadStore>(*m_bus, m_services)),
      m_colorScheme(std::make_unique<ColorScheme>()),
      m_previous(std::exchange(g_current, this))
{
}

AppContext::~AppContext()
{
    // Contexts can nest, as the newest hides the one before; one that is no longer current leaves
    // g_current alone.
    if (g_current == this)
        g_current = m_previous;
}

AppContext *AppContext::create(QQmlEngine *, QJSEngine *)
{
    AppContext *context = &current();
    // The C++ side owns the context, so the QML engine must not delete it when the engine goes
    // away.
    QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    return context;
}

AppContext &AppContext::current()
{
    if (!g_current)
        fault("no context lives: the program's root (or the test) makes one before any view");
    return *g_current;
}

bool AppContext::exists()
{
    return g_current != nullptr;
}

void AppContext::setCatalogue(std::shared_ptr<CatalogueSource> catalogue)
{
    // A null replacement aborts, as in the constructor, so m_catalogue stays set for the context's
    // whole life.
    m_catalogue = required(std::move(catalogue), "no catalogue source given");
}

} // namespace orvo
