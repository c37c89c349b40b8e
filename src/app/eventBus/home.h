#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace orvo {

class EventBus;

namespace detail {
struct SubscriptionRecord
{
    std::type_index type;
    std::function<void(const std::shared_ptr<const void> &)> handler;
    bool active = true;
};
} // namespace detail

// Owning handle of one subscription: cancels it when destroyed or reset, so a view that is
// destroyed with an event still queued for it never has its handler run.
class Subscription
{
public:
    Subscription() = default;
    ~Subscription() { cancel(); }
    Subscription(Subscription &&other) noexcept;
    Subscription &operator=(Subscription &&other) noexcept;
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void cancel();
    bool isActive() const { return m_record && m_record->active; }

private:
    friend class EventBus;
    Subscription(EventBus *bus, std::shared_ptr<detail::SubscriptionRecord> record)
        : m_bus(bus), m_record(std::move(record))
    {
    }
    // Guarded: a subscription may outlive the bus it came from (a service dropped after the
    // app's objects), and then has nothing left to cancel.
    QPointer<EventBus> m_bus;
    std::shared_ptr<detail::SubscriptionRecord> m_record;
};

// The app's typed publish/subscribe bus, one per run, owned by the app's context. All of it
// runs on the user-interface thread.
//  1. publish() returns before any handler runs; handlers run later from the event loop.
//  2. Receivers are the subscriptions that exist when the event is published.
//  3. Every receiver gets the same event object.
//  4. Each subscription receives its events in publishing order.
//  5. A subscription sees only events of its own class.
class EventBus : public QObject
{
    Q_OBJECT

public:
    EventBus();
    ~EventBus() override;

    template <typename T> [[nodiscard]] Subscription on(std::function<void(const T &)> handler)
    {
        auto record = std::make_shared<detail::SubscriptionRecord>(detail::SubscriptionRecord{
            std::type_index(typeid(T)),
            [h = std::move(handler)](const std::shared_ptr<const void> &event) {
                h(*static_cast<const T *>(event.get()));
            },
            true});
        m_subscriptions[record->type].push_back(record);
        return Subscription(this, std::move(record));
    }

    template <typename T> void fire(T event)
    {
        fireShared(std::type_index(typeid(T)), std::make_shared<const T>(std::move(event)));
    }

    template <typename T> void fire(std::shared_ptr<const T> event)
    {
        fireShared(std::type_index(typeid(T)), std::move(event));
    }

    // Number of live subscriptions (all classes).
    int subscriptionCount() const;

private:
    friend class Subscription;
    struct Pending
    {
        std::shared_ptr<const void> event;
        std::vector<std::weak_ptr<detail::SubscriptionRecord>> receivers;
    };

    void fireShared(std::type_index type, std::shared_ptr<const void> event);
    void remove(const std::shared_ptr<detail::SubscriptionRecord> &record);
    void drain();

    std::unordered_map<std::type_index, std::vector<std::shared_ptr<detail::SubscriptionRecord>>>
        m_subscriptions;
    std::deque<Pending> m_pending;
    bool m_drainScheduled = false;
};

} // namespace orvo
