#pragma once

#include "follow/buildNotifier.h"
#include "util/args.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace orvo {

class AppContext;

// The channels (product line + environment) a user follows, and the poll that tells them of
// new builds while the program runs. Each followed channel's first page is asked for every
// intervalMs with If-None-Match (a 304 costs nothing); while a channel's polls fail the wait
// doubles up to maxIntervalMs, and nothing is shown. A build not seen before raises one desktop
// notice with the actions 打开 (its detail screen) and 下载; more than kMaxSingleNotices at
// once give one summary notice. The channels and the seen ids live in the settings file, so a
// restart repeats nothing; the first poll of a newly followed channel only learns what is
// there.
class Following : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString file;                    // the settings file (INI)
        int intervalMs = 60'000;         // between polls of a channel
        int maxIntervalMs = 15 * 60'000; // the longest wait while a server is down
    };
    static constexpr int kMaxSingleNotices = 3;
    static constexpr int kMaxChannels = 60;
    static constexpr int kMaxSeenPerChannel = 1000;

    // Polls the catalogue of `context` on its clock; a notice's actions open or download the
    // build there. The context outlives it and hands it to the lists while it lives.
    Following(Options options, std::shared_ptr<BuildNotifier> notifier, AppContext &context,
              QObject *parent = nullptr);
    ~Following() override;

    bool followed(const QString &tab, const QString &env) const;
    void setFollowed(const QString &tab, const QString &env, bool follow);
    int channelCount() const { return int(m_channels.size()); }

    // Starts the polls on the app's scheduler: the first at once, then every intervalMs.
    void start();

    // "Tarn股票 RC 11.3.0 (3121) · feature/login": the build as a notice names it.
    static QString noticeTitle(const AppArguments &record);

Q_SIGNALS:
    void followedChanged();
    // Builds of a followed channel that were not there before, newest first: a list that
    // shows the channel puts them on top.
    void newBuilds(const QString &tab, const QString &env,
                   const std::vector<orvo::AppArgumentsPtr> &records);
    // A poll of the channel has been answered (`ok` false: it failed).
    void polled(const QString &tab, const QString &env, bool ok);
    // A notice's 打开 showed a build: the window comes to the front.
    void buildOpened();

private:
    struct Channel
    {
        QString tab, env;
        QList<qint64> seenOrder; // oldest first, bounded
        QSet<qint64> seen;
        bool primed = false; // its first poll has been answered (now or in an earlier run)
        QByteArray etag;
        int failures = 0;
        bool inFlight = false;
        quint64 timer = 0;
        quint64 generation = 0; // an unfollowed and followed again channel ignores old answers
    };

    Channel *find(const QString &tab, const QString &env);
    const Channel *find(const QString &tab, const QString &env) const;
    void load();
    void save() const;
    void schedule(Channel &channel, int delayMs);
    void poll(const QString &tab, const QString &env);
    void answered(const QString &tab, const QString &env, quint64 generation,
                  const std::vector<AppArgumentsPtr> *records, bool failed, const QByteArray &etag);
    void see(Channel &channel, qint64 id);
    void announce(const std::vector<AppArgumentsPtr> &fresh);

    Options m_options;
    std::shared_ptr<BuildNotifier> m_notifier;
    AppContext &m_context;
    std::vector<std::unique_ptr<Channel>> m_channels;
    bool m_started = false;
    quint64 m_nextGeneration = 1;
    Following *m_previous = nullptr; // the context's followed channels before these
};

} // namespace orvo
