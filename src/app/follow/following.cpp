/*
 * Polls the followed channels and announces builds whose ids were not seen before. schedule() sets
 * a timer that runs poll(); its answer goes to answered(), which records the ids, sets the next
 * timer and only then announces, so each accepted answer keeps the loop going. The channel list is
 * loaded on construction and saved when it changes or when an answer teaches something new.
 * Nothing is polled before start().
 */
#include "follow/following.h"

#include "api/get.h"
#include "components/textPrefix.h"
#include "context/appContext.h"
#include "core/scheduler.h"
#include "downloads/downloadStore.h"
#include "navigation/router.h"
#include "platform/services.h"
#include "util/buildFacts.h"
#include "util/var.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <algorithm>

namespace orvo {

namespace {

const QString kStateKey = QStringLiteral("follow/state");
// A hand-edited or damaged file is not read past this.
constexpr qsizetype kMaxStateBytes = 4 * 1024 * 1024;
constexpr qsizetype kNoticeTextLimit = 200;

// A flat list of key, label, key, label. The keys must match the ones the handler in announce()
// compares with; the labels are translated on each call.
QStringList noticeActions()
{
    const QStringList actions{
        QStringLiteral("open"), QCoreApplication::translate("following", "打开"),
        QStringLiteral("download"), QCoreApplication::translate("following", "下载")};
    return actions;
}

} // namespace

Following::Following(Options options, std::shared_ptr<BuildNotifier> notifier, AppContext &context,
                     QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_notifier(std::move(notifier)),
      m_context(context), m_previous(context.following())
{
    // m_previous was read in the initializer list, before this call replaces it; the destructor
    // puts it back.
    m_context.setFollowing(this);
    load();
}

Following::~Following()
{
    // The timers live in the context's scheduler, which outlives this object, so they are
    // cancelled by hand.
    for (const auto &channel : m_channels)
        m_context.scheduler().cancel(channel->timer);
    // Only while this object is still the current one: a Following set later stays in place.
    if (m_context.following() == this)
        m_context.setFollowing(m_previous);
}

Following::Channel *Following::find(const QString &tab, const QString &env)
{
    for (const auto &channel : m_channels)
        if (channel->tab == tab && channel->env == env)
            return channel.get();
    return nullptr;
}

const Following::Channel *Following::find(const QString &tab, const QString &env) const
{
    return const_cast<Following *>(this)->find(tab, env);
}

bool Following::followed(const QString &tab, const QString &env) const
{
    return find(tab, env) != nullptr;
}

void Following::setFollowed(const QString &tab, const QString &env, bool follow)
{
    // Also guarantees that the unfollow branch below finds its channel, so the iterator it uses is
    // never end().
    if (follow == followed(tab, env) || tab.isEmpty())
        return;
    if (follow) {
        // At the limit the request is dropped: no save and no signal, and followed() stays false.
        if (int(m_channels.size()) >= kMaxChannels)
            return;
        auto channel = std::make_unique<Channel>();
        channel->tab = tab;
        channel->env = env;
        // A number not used before in this run tells this entry from an earlier one with the same
        // tab and env, whose answer may still be on its way.
        channel->generation = m_nextGeneration++;
        m_channels.push_back(std::move(channel));
        // Before start() the channel only waits in the list; start() schedules it with the others.
        if (m_started)
            schedule(*m_channels.back(), 0);
    } else {
        const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                     [&](const auto &c) { return c->tab == tab && c->env == env; });
        // Cancelled before the erase, because the timer's id is stored in the channel that the
        // erase frees.
        m_context.scheduler().cancel((*it)->timer);
        m_channels.erase(it);
    }
    save();
    Q_EMIT followedChanged();
}

void Following::start()
{
    if (m_started)
        return;
    // From here on setFollowed() schedules new channels itself.
    m_started = true;
    for (const auto &channel : m_channels)
        schedule(*channel, 0);
}

void Following::schedule(Channel &channel, int delayMs)
{
    // Replaces the channel's earlier timer, so that a channel has one pending poll at most.
    m_context.scheduler().cancel(channel.timer);
    QPointer<Following> self(this);
    const QString tab = channel.tab, env = channel.env;
    // The callback holds the tab and env instead of the Channel, which may be erased before the
    // timer fires; poll() looks it up again.
    channel.timer = m_context.scheduler().singleShot(delayMs, this, [self, tab, env] {
        if (self)
            self->poll(tab, env);
    });
}

void Following::poll(const QString &tab, const QString &env)
{
    Channel *channel = find(tab, env);
    // One open request per channel at most. The skipped poll is not lost, as the answer still
    // awaited schedules the next one.
    if (!channel || channel->inFlight)
        return;
    channel->timer = 0;
    // Set before the request is made, so that answered() clears it afterwards even if the answer
    // were to come within the call.
    channel->inFlight = true;
    QPointer<Following> self(this);
    const quint64 generation = channel->generation;
    m_context.catalogue()->poll(
        tab, env, channel->etag,
        [self, tab, env, generation](const Result<CatalogueSource::PollAnswer> &answer) {
            if (!self)
                return;
            // A failure brings neither records nor an etag, so the channel keeps the etag it has.
            if (!answer.ok())
                return self->answered(tab, env, generation, nullptr, true, {});
            const auto &value = answer.value();
            // Without a page the records are null, which answered() takes as a success with
            // nothing new. The pointer leads into the answer and is valid only during this call.
            self->answered(tab, env, generation, value.page ? &value.page->list : nullptr, false,
                           value.etag);
        });
}

void Following::answered(const QString &tab, const QString &env, quint64 generation,
                         const std::vector<AppArgumentsPtr> *records, bool failed,
                         const QByteArray &etag)
{
    Channel *channel = find(tab, env);
    // Drops the answer to a channel unfollowed meanwhile. If it was followed again, the entry
    // found has another generation and a request of its own, whose inFlight must not be cleared
    // here.
    if (!channel || channel->generation != generation)
        return;
    channel->inFlight = false;
    if (failed) {
        // A server that is down is asked less and less often, and nobody is told.
        ++channel->failures;
        // With the default 60,000 ms the first failure waits 120,000, the second 240,000 and the
        // third 480,000; the fourth would give 960,000 and is capped at 900,000. The shift stops
        // at 10 and is done in 64 bits, so a long outage cannot overflow it.
        const qint64 wait = qint64(m_options.intervalMs) << std::min(channel->failures, 10);
        schedule(*channel, int(std::min<qint64>(wait, m_options.maxIntervalMs)));
        Q_EMIT polled(tab, env, false);
        return;
    }
    channel->failures = 0;
    // An answer without an etag keeps the old one. save() does not write it, so the first poll of
    // a run sends an empty etag.
    if (!etag.isEmpty())
        channel->etag = etag;
    std::vector<AppArgumentsPtr> fresh;
    bool announced = false;
    if (records) {
        for (const AppArgumentsPtr &record : *records) {
            if (channel->seen.contains(record->id))
                continue;
            // Recorded at once, so an id listed twice in the same answer counts as one new build.
            see(*channel, record->id);
            fresh.push_back(record);
        }
        // The first answer of a channel only learns what is there.
        announced = channel->primed && !fresh.empty();
        // An empty first list is saved too: the channel is then primed, and the next build counts
        // as new even after a restart. Saving comes before the notice, so what is announced is
        // already recorded.
        if (!fresh.empty() || !channel->primed) {
            channel->primed = true;
            save();
        }
    }
    schedule(*channel, m_options.intervalMs);
    // Last: a handler may unfollow the channel.
    if (announced) {
        announce(fresh);
        Q_EMIT newBuilds(tab, env, fresh);
    }
    Q_EMIT polled(tab, env, true);
}

void Following::see(Channel &channel, qint64 id)
{
    // The set answers lookups, the list gives the order of forgetting: with 1000 ids kept, the
    // 1001st pushes out the one recorded first.
    channel.seen.insert(id);
    channel.seenOrder.append(id);
    while (channel.seenOrder.size() > kMaxSeenPerChannel)
        channel.seen.remove(channel.seenOrder.takeFirst());
}

QString Following::noticeTitle(const AppArguments &record)
{
    const QString tab = record.tab.value_or(QString());
    QString title = displayTitle(tab) + QLatin1Char(' ') + record.env.value_or(QString()) +
                    QLatin1Char(' ') + versionWithBuild(record);
    if (record.branch && !record.branch->isEmpty())
        title += QStringLiteral(" · ") + *record.branch;
    return textPrefix(title, kNoticeTextLimit);
}

void Following::announce(const std::vector<AppArgumentsPtr> &fresh)
{
    // Without a notifier only the desktop notice is missing; answered() still emits newBuilds.
    if (!m_notifier)
        return;
    const QPointer<Following> self(this);
    // A notice may be answered after this object has gone, never after the context.
    const QPointer<AppContext> context(&m_context);
    // Makes the handler of one notice, bound to its record. Both actions need only the context;
    // buildOpened is emitted only while this object exists.
    const auto actionsOf = [self, context](const AppArgumentsPtr &record) {
        return [self, context, record](const QString &action) {
            if (!context)
                return;
            if (action == QLatin1String("open")) {
                context->router().pushNamed(QStringLiteral("/app-detail"), AppRecord(record));
                if (self)
                    Q_EMIT self->buildOpened();
            } else if (action == QLatin1String("download"))
                context->downloads().start(record);
        };
    };
    // Three new builds give three notices, each with its own actions; a fourth turns them all into
    // one summary.
    if (fresh.size() <= size_t(kMaxSingleNotices)) {
        for (const AppArgumentsPtr &record : fresh)
            m_notifier->notify(noticeTitle(*record),
                               QCoreApplication::translate("following", "新构建"), noticeActions(),
                               actionsOf(record));
        return;
    }
    // Many at once (a CI that uploads a batch): one notice, not a flood.
    const AppArguments &newest = *fresh.front();
    const QString tab = newest.tab.value_or(QString());
    // One arg() call: a "%2" in a server's tab name stays text.
    const QString summary =
        QCoreApplication::translate("following", "%1 有 %2 个新构建")
            .arg(textPrefix(displayTitle(tab), kNoticeTextLimit), QString::number(fresh.size()));
    // Five new builds give a summary that counts 5 and a body of three titles and a last line "…".
    QStringList lines;
    for (size_t i = 0; i < fresh.size() && i < size_t(kMaxSingleNotices); ++i)
        lines.append(noticeTitle(*fresh[i]));
    if (fresh.size() > size_t(kMaxSingleNotices))
        lines.append(QStringLiteral("…"));
    // The summary offers no download, and its open action shows only the first build of the list.
    m_notifier->notify(summary, lines.join(QLatin1Char('\n')),
                       {QStringLiteral("open"), QCoreApplication::translate("following", "打开")},
                       actionsOf(fresh.front()));
}

// Reads what save() wrote. Damaged JSON or values of another type become empty objects, arrays and
// strings in Qt, so they lead to fewer or no channels, not to an error.
void Following::load()
{
    if (m_options.file.isEmpty() || !QFileInfo::exists(m_options.file) ||
        QFileInfo(m_options.file).size() > kMaxStateBytes)
        return;
    const QSettings settings(m_options.file, QSettings::IniFormat);
    const QJsonDocument document =
        QJsonDocument::fromJson(settings.value(kStateKey).toString().toUtf8());
    const QJsonArray channels = document.object().value(QStringLiteral("channels")).toArray();
    for (const QJsonValue &value : channels) {
        if (int(m_channels.size()) >= kMaxChannels)
            break;
        const QJsonObject object = value.toObject();
        const QString tab = object.value(QStringLiteral("tab")).toString();
        const QString env = object.value(QStringLiteral("env")).toString();
        if (!titleName(tab) || find(tab, env))
            continue; // only the product lines this program knows, each channel once
        auto channel = std::make_unique<Channel>();
        channel->tab = tab;
        channel->env = env;
        // Generations are not stored: they only tell apart the answers of one run.
        channel->generation = m_nextGeneration++;
        channel->primed = object.value(QStringLiteral("primed")).toBool();
        // Read in the saved order, so ids are still forgotten in the order they were recorded;
        // see() trims a list that is too long.
        for (const QJsonValue &id : object.value(QStringLiteral("seen")).toArray())
            if (id.isDouble())
                see(*channel, qint64(id.toDouble()));
        m_channels.push_back(std::move(channel));
    }
}

void Following::save() const
{
    // With no file name the channels live in memory only.
    if (m_options.file.isEmpty())
        return;
    QJsonArray channels;
    for (const auto &channel : m_channels) {
        QJsonArray seen;
        // Written from the list, not the set, because load() needs the order. JSON numbers are
        // doubles, which hold whole numbers exactly up to 2^53.
        for (qint64 id : channel->seenOrder)
            seen.append(double(id));
        channels.append(QJsonObject{{QStringLiteral("tab"), channel->tab},
                                    {QStringLiteral("env"), channel->env},
                                    {QStringLiteral("primed"), channel->primed},
                                    {QStringLiteral("seen"), seen}});
    }
    QDir().mkpath(QFileInfo(m_options.file).absolutePath());
    QSettings settings(m_options.file, QSettings::IniFormat);
    // The whole state is one compact JSON string under one key, so it is replaced in one piece and
    // other keys of the file stay as they are.
    settings.setValue(
        kStateKey,
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("channels"), channels}})
                              .toJson(QJsonDocument::Compact)));
    settings.sync();
}

} // namespace orvo
