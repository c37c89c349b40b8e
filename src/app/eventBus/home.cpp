/*
 * Queues typed events and hands them to subscribers on a later turn of the event loop.
 * fireShared() snapshots the current receivers next to the event, and one queued drain() serves
 * everything that is waiting. The bus and each Subscription share ownership of a record, while
 * queued events hold it weakly, so cancelling takes effect even for events already in the queue.
 */
#include "eventBus/home.h"

#include "core/console.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <exception>

namespace orvo {

Subscription::Subscription(Subscription &&other) noexcept
    : m_bus(std::exchange(other.m_bus, nullptr)), m_record(std::move(other.m_record))
{
}

Subscription &Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // Without this the old record would stay registered in its bus with no handle left to
        // cancel it.
        cancel();
        m_bus = std::exchange(other.m_bus, nullptr);
        m_record = std::move(other.m_record);
    }
    return *this;
}

void Subscription::cancel()
{
    if (!m_record)
        return;
    m_record->active = false;
    if (m_bus)
        m_bus->remove(m_record);
    m_record.reset();
    m_bus = nullptr;
}

EventBus::EventBus() = default;

EventBus::~EventBus()
{
    // Handles can outlive the bus and share these records, so isActive() has to turn false here.
    for (auto &[type, list] : m_subscriptions) {
        for (auto &record : list)
            record->active = false;
    }
}

int EventBus::subscriptionCount() const
{
    int n = 0;
    for (const auto &[type, list] : m_subscriptions)
        n += int(list.size());
    return n;
}

void EventBus::fireShared(std::type_index type, std::shared_ptr<const void> event)
{
    auto it = m_subscriptions.find(type);
    if (it == m_subscriptions.end() || it->second.empty())
        return; // nobody listens now, and later subscribers must not see it
    Pending pending;
    pending.event = std::move(event);
    pending.receivers.reserve(it->second.size());
    for (const auto &record : it->second)
        pending.receivers.emplace_back(record);
    m_pending.push_back(std::move(pending));
    if (!m_drainScheduled) {
        m_drainScheduled = true;
        QMetaObject::invokeMethod(this, &EventBus::drain, Qt::QueuedConnection);
    }
}

void EventBus::remove(const std::shared_ptr<detail::SubscriptionRecord> &record)
{
    auto it = m_subscriptions.find(record->type);
    if (it == m_subscriptions.end())
        return;
    auto &list = it->second;
    // An emptied list keeps its key, which is why fireShared() also tests for an empty list.
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

void EventBus::drain()
{
    // Cleared before any handler runs, so that a handler which fires an event can schedule the
    // next pass.
    m_drainScheduled = false;
    // Deliver what was queued before this pass; events published by handlers go to the
    // next pass, so a chain of publishing handlers cannot starve the event loop.
    std::deque<Pending> batch;
    batch.swap(m_pending);
    for (const Pending &pending : batch) {
        for (const auto &weak : pending.receivers) {
            // The strong reference keeps the handler alive while it runs, even if it cancels its
            // own subscription.
            const auto record = weak.lock();
            if (!record || !record->active)
                continue;
            try {
                record->handler(pending.event);
            } catch (const std::exception &e) {
                console::error(QStringLiteral("Unhandled error in event handler: %1")
                                   .arg(QString::fromUtf8(e.what())));
            }
        }
    }
}

} // namespace orvo
