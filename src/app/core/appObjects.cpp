/*
 * Keeps the live object sets chained through m_previous, so constructing one makes it current and
 * destroying the current one brings the earlier one back; with none live, current() makes a
 * fallback.
 */
#include "core/appObjects.h"

#include "core/milestones.h"
#include "downloads/downloadStore.h"
#include "eventBus/home.h"
#include "pages/searchPage.h"
#include "platform/clipboardShare.h"
#include "routes/index.h"

#include <QCoreApplication>

namespace orvo {

namespace {

AppObjects *&currentSlot()
{
    static AppObjects *current = nullptr;
    return current;
}

std::unique_ptr<AppObjects> &fallbackSlot()
{
    static std::unique_ptr<AppObjects> fallback;
    return fallback;
}

void dropFallback()
{
    // QObjects must not outlive the application object they were made under.
    fallbackSlot().reset();
}

} // namespace

// The bus comes first because the download store is built on it; members die in reverse order, so
// the store goes before the bus.
AppObjects::AppObjects()
    : m_bus(std::make_unique<EventBus>()), m_router(new Router), m_search(new Search),
      m_shareNotice(new ShareNotice), m_milestones(new StartupMilestones),
      m_downloads(std::make_unique<DownloadStore>(*m_bus)),
      m_previous(std::exchange(currentSlot(), this))
{
}

AppObjects::~AppObjects()
{
    if (currentSlot() == this)
        currentSlot() = m_previous;
}

AppObjects &AppObjects::current()
{
    if (AppObjects *set = currentSlot())
        return *set;
    // The constructor fills currentSlot() itself, so later calls return above and make no second
    // fallback.
    fallbackSlot() = std::make_unique<AppObjects>();
    if (QCoreApplication::instance())
        qAddPostRoutine(dropFallback);
    return *fallbackSlot();
}

} // namespace orvo
