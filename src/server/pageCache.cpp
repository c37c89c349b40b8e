#include "pageCache.h"

namespace orvo::server {

PageCache::Page PageCache::page(const std::shared_ptr<const BuildFolder> &current,
                                const QByteArray &key, const std::function<Page()> &render)
{
    std::optional<Page> kept;
    {
        std::lock_guard lock(m_mutex);
        if (m_of != current) {
            m_pages.clear();
            m_bytes = 0;
            m_of = current;
        }
        if (const auto found = m_pages.constFind(key); found != m_pages.cend())
            kept = *found;
    }
    if (kept)
        return *kept;
    kept = render();
    std::lock_guard lock(m_mutex);
    // Bounded: pages of any question are cached, so a client that asks ever new ones cannot
    // grow the cache past kBytes; it starts over instead.
    if (m_of == current) {
        if (m_bytes + kept->first.size() > kBytes) {
            m_pages.clear();
            m_bytes = 0;
        }
        if (kept->first.size() <= kBytes) {
            m_pages.insert(key, *kept);
            m_bytes += kept->first.size() + key.size();
        }
    }
    return *kept;
}

} // namespace orvo::server
