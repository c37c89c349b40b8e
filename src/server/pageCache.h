#pragma once

#include "buildFolder.h"

#include <QByteArray>
#include <QHash>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvo::server {

// Rendered catalogue pages (body, ETag) of one catalogue, by question. Pages are kept per
// catalogue: any change (upload, delete, pin, prune) makes a new one, and the pages made from
// the one before are dropped with it the next time a page is asked for.
class PageCache
{
public:
    static constexpr qsizetype kBytes = 16 * 1024 * 1024;
    using Page = std::pair<QByteArray, QByteArray>;

    // The page of that question in current, rendered by render when it is not kept.
    Page page(const std::shared_ptr<const BuildFolder> &current, const QByteArray &key,
              const std::function<Page()> &render);

private:
    std::mutex m_mutex; // guards what follows
    std::shared_ptr<const BuildFolder> m_of;
    QHash<QByteArray, Page> m_pages;
    qsizetype m_bytes = 0;
};

} // namespace orvo::server
