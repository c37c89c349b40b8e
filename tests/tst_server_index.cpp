// The index on its own, as the servers sharing it use it: the webhook outbox (written with its
// build, claimed by one server at a time, leased, retried, given up), the locks servers take,
// and builds sharing one stored package.
#include "buildIndex.h"
#include "support/testDatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <set>
#include <thread>

using namespace orvo::server;

namespace {

// Builds made here share one sha256 and one version and differ in env and package path. Without a
// path the build counts as not stored, so the index takes it as a record with no file of its own.
Build aBuild(const QString &env, const QString &packagePath = {})
{
    Build build;
    build.tab = QStringLiteral("tarn");
    build.env = env;
    build.version = QStringLiteral("11.3.0");
    build.buildName = QStringLiteral("11.3.0 (3120)");
    build.createTime = QStringLiteral("2026-12-17T22:00:00.000Z");
    build.packagePath = packagePath;
    build.stored = !packagePath.isEmpty();
    build.sha256 = QString(64, QLatin1Char('a'));
    build.size = 1234;
    return build;
}

WebhookMessage message(const QString &url, const QByteArray &body)
{
    return {url, "application/json", body};
}

} // namespace

class TestServerIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the SQLite files, so that each call of freshDatabase() names a file no earlier test
    // has used.
    int m_count = 0;

    // A fresh index of the engine under test, and where another server would open it.
    QString freshDatabase()
    {
        // An empty answer means the run is not on PostgreSQL, and a new SQLite path is given
        // instead. Tests keep the returned string to open the same index a second time, as another
        // server would.
        const QString pg = orvo::test::freshDatabase();
        if (!pg.isEmpty())
            return pg;
        return m_dir.filePath(QStringLiteral("index-%1.sqlite").arg(++m_count));
    }
    // Returns null after printing the reason when the index cannot be opened, so callers check the
    // pointer before they use it.
    static std::unique_ptr<BuildIndex> open(const QString &database)
    {
        QString error;
        auto index = orvo::test::openIndex(database, &error);
        if (!index)
            qWarning("cannot open the index: %s", qPrintable(error));
        return index;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString problem;
        QVERIFY2(orvo::test::prepareDatabases(&problem), qPrintable(problem));
    }

    void webhooksAreWrittenWithTheirBuild()
    {
        const QString database = freshDatabase();
        auto index = open(database);
        QVERIFY(index);
        QCOMPARE(index->schemaVersion(), 2);
        QString error;
        qint64 seen = -1;
        const auto id = index->addWithWebhooks(
            aBuild(QStringLiteral("RC")),
            [&](const Build &build) {
                seen = build.id;
                return std::vector<WebhookMessage>{
                    message(QStringLiteral("http://127.0.0.1:1/a"),
                            "{\"id\":" + QByteArray::number(build.id) + "}"),
                    {QStringLiteral("http://127.0.0.1:1/chat"), "text/plain; charset=utf-8",
                     QByteArray("新构建 \0 bytes", 16)}};
            },
            &error);
        QVERIFY2(id, qPrintable(error));
        // The id is already set while the callback runs. That lets a message body carry the
        // build's id, as the first one does, although message and build are written together.
        QCOMPARE(seen, *id); // messagesFor saw the build with its new id
        // No messages: the build alone.
        const auto plain = index->addWithWebhooks(
            aBuild(QStringLiteral("Test")),
            [](const Build &) { return std::vector<WebhookMessage>(); }, &error);
        QVERIFY2(plain, qPrintable(error));

        const auto rows = index->outbox(&error);
        QVERIFY2(rows, qPrintable(error));
        QCOMPARE(rows->size(), size_t(2));
        QCOMPARE(rows->at(0).entry.buildId, *id);
        QCOMPARE(rows->at(0).entry.message.url, QStringLiteral("http://127.0.0.1:1/a"));
        QCOMPARE(rows->at(0).entry.message.contentType, QByteArray("application/json"));
        QCOMPARE(rows->at(0).entry.message.body, "{\"id\":" + QByteArray::number(*id) + "}");
        QCOMPARE(rows->at(1).entry.message.contentType, QByteArray("text/plain; charset=utf-8"));
        // The length is given explicitly because the body holds a NUL byte: built from a plain C
        // string it would end there. The comparison shows that the outbox keeps bodies as bytes
        // and not as text.
        QCOMPARE(rows->at(1).entry.message.body, QByteArray("新构建 \0 bytes", 16));
        for (const auto &row : *rows) {
            QCOMPARE(row.state, QStringLiteral("pending"));
            QCOMPARE(row.entry.attempts, 0);
            QCOMPARE(row.reason, QString());
        }

        // The history of what was announced outlives the build.
        QVERIFY(index->remove(*id, &error));
        QCOMPARE(index->outbox(&error)->size(), size_t(2));

        // Opened again (another server, a restart): all of it is there.
        index.reset();
        // The first connection was closed by the reset just before, so what is read now can only
        // come from the database and not from anything that object kept in memory.
        auto again = open(database);
        QVERIFY(again);
        QCOMPARE(again->schemaVersion(), 2);
        const auto kept = again->outbox(&error);
        QVERIFY2(kept, qPrintable(error));
        QCOMPARE(kept->size(), size_t(2));
        QCOMPARE(kept->at(1).entry.message.body, QByteArray("新构建 \0 bytes", 16));
    }

    void messagesForMayReadTheIndex()
    {
        // messagesFor runs inside the transaction: what it reads includes the build it is for.
        auto index = open(freshDatabase());
        QVERIFY(index);
        QString error;
        bool sawItself = false;
        const auto id = index->addWithWebhooks(
            aBuild(QStringLiteral("RC")),
            [&](const Build &build) {
                // The callback asks the same BuildIndex that is in the middle of adding. Finding
                // the new id in the list shows that the read is part of the open transaction,
                // since the add has not returned yet.
                QString problem;
                const auto all = index->builds(&problem);
                sawItself = all && std::any_of(all->begin(), all->end(),
                                               [&](const Build &b) { return b.id == build.id; });
                return std::vector<WebhookMessage>{
                    message(QStringLiteral("http://127.0.0.1:1/"), "{}")};
            },
            &error);
        QVERIFY2(id, qPrintable(error));
        QVERIFY(sawItself);
        QCOMPARE(index->outbox(&error)->size(), size_t(1));
    }

    void claimsAreLeasedRetriedAndGivenUp()
    {
        const QString database = freshDatabase();
        auto index = open(database);
        QVERIFY(index);
        QString error;
        for (int i = 0; i < 3; ++i)
            QVERIFY(index->addWithWebhooks(
                aBuild(QStringLiteral("RC")),
                [&](const Build &) {
                    return std::vector<WebhookMessage>{
                        message(QStringLiteral("http://127.0.0.1:1/%1").arg(i), "{}")};
                },
                &error));
        // Time is an argument of each call, so leases and retries are tested by passing other
        // numbers and not by waiting. With t0 = 1,000,000 and a lease of 30,000, the first claim
        // holds its two entries until 1,030,000.
        const qint64 t0 = 1'000'000;
        const auto first = index->claimWebhooks(2, t0, 30'000, &error);
        QVERIFY2(first, qPrintable(error));
        QCOMPARE(first->size(), size_t(2));
        QCOMPARE(first->at(0).message.url, QStringLiteral("http://127.0.0.1:1/0"));
        QCOMPARE(first->at(1).message.url, QStringLiteral("http://127.0.0.1:1/1"));
        // While the lease runs they are no one else's: only the third is left.
        const auto second = index->claimWebhooks(10, t0 + 1000, 30'000, &error);
        // At 1,001,000 the first two entries are still leased, so a limit of 10 yields just the
        // third, leased until 1,031,000. At 1,002,000 nothing is left to hand out.
        QCOMPARE(second->size(), size_t(1));
        QCOMPARE(second->at(0).message.url, QStringLiteral("http://127.0.0.1:1/2"));
        QCOMPARE(index->claimWebhooks(10, t0 + 2000, 30'000, &error)->size(), size_t(0));

        // Outcomes: sent; retry later; given up.
        QVERIFY(index->webhookSent(first->at(0).id, &error));
        QVERIFY(
            index->webhookRetry(first->at(1).id, t0 + 60'000, QStringLiteral("HTTP 500"), &error));
        QVERIFY(index->webhookFailed(second->at(0).id, QStringLiteral("stalled"), &error));
        QVERIFY(!index->webhookSent(99999, &error)); // no such entry
        QVERIFY(!error.isEmpty());

        // The retried one is due from its time only, with its try counted.
        QCOMPARE(index->claimWebhooks(10, t0 + 59'999, 30'000, &error)->size(), size_t(0));
        // The retry was set for t0 + 60,000: one millisecond earlier gives nothing, the exact time
        // gives the entry. The sent and the failed entry do not come back, though their leases
        // would have run out by now.
        const auto retried = index->claimWebhooks(10, t0 + 60'000, 30'000, &error);
        QCOMPARE(retried->size(), size_t(1));
        QCOMPARE(retried->at(0).id, first->at(1).id);
        QCOMPARE(retried->at(0).attempts, 1);
        // A lease that ran out (the claimer died) lets another claim it, tries unchanged.
        const auto reclaimed = index->claimWebhooks(10, t0 + 90'000, 30'000, &error);
        // Claimed at 1,060,000, the entry was leased until 1,090,000, and a claim at exactly that
        // time gets it. Attempts stay at 1 because reporting an outcome counts a try and claiming
        // does not.
        QCOMPARE(reclaimed->size(), size_t(1));
        QCOMPARE(reclaimed->at(0).attempts, 1);

        const auto rows = index->outbox(&error);
        QVERIFY2(rows, qPrintable(error));
        QCOMPARE(rows->at(0).state, QStringLiteral("sent"));
        // A delivery that works the first time leaves the count at 0, while giving up raises it to
        // 1. The retried entry keeps "HTTP 500" as its reason although it has been claimed again
        // since.
        QCOMPARE(rows->at(0).entry.attempts, 0);
        QCOMPARE(rows->at(1).state, QStringLiteral("pending"));
        QCOMPARE(rows->at(1).reason, QStringLiteral("HTTP 500"));
        QCOMPARE(rows->at(2).state, QStringLiteral("failed"));
        QCOMPARE(rows->at(2).entry.attempts, 1);
        QCOMPARE(rows->at(2).reason, QStringLiteral("stalled"));

        // Another server's view of the same index is the same.
        auto other = open(database);
        QVERIFY(other);
        QCOMPARE(other->outbox(&error)->size(), size_t(3));
        QCOMPARE(other->claimWebhooks(0, t0, 1, &error)->size(), size_t(0));
    }

    void noEntryIsHandedToTwoServers()
    {
        // Two servers' connections claim one entry at a time, at once, until none is left:
        // every entry is claimed, none twice.
        const QString database = freshDatabase();
        auto writer = open(database);
        QVERIFY(writer);
        constexpr int kEntries = 60;
        QString error;
        QVERIFY(writer->addWithWebhooks(
            aBuild(QStringLiteral("RC")),
            [](const Build &) {
                std::vector<WebhookMessage> list;
                for (int i = 0; i < kEntries; ++i)
                    list.push_back(message(QStringLiteral("http://127.0.0.1:1/%1").arg(i), "{}"));
                return list;
            },
            &error));
        // One list per thread, so the threads write to separate vectors and need no mutex. They
        // are read only after both threads have been joined.
        std::vector<qint64> claimed[2];
        std::vector<std::unique_ptr<BuildIndex>> servers;
        for (int i = 0; i < 2; ++i) {
            servers.push_back(open(database));
            QVERIFY(servers.back());
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                QString problem;
                for (int round = 0; round < kEntries * 2; ++round) { // bounded
                    // Both threads pass the same time, 5000, so a lease of 60,000 cannot run out
                    // during the test. An id seen twice would therefore mean that one entry was
                    // handed to two connections.
                    const auto got = servers[size_t(i)]->claimWebhooks(1, 5000, 60'000, &problem);
                    if (!got || got->empty())
                        break;
                    claimed[i].push_back(got->front().id);
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        std::vector<qint64> all = claimed[0];
        all.insert(all.end(), claimed[1].begin(), claimed[1].end());
        std::sort(all.begin(), all.end());
        // 60 ids in all, with no equal neighbours once sorted, means that each entry was claimed
        // exactly once, however the two threads shared them out.
        QCOMPARE(all.size(), size_t(kEntries));
        QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    }

    void buildsShareAStoredPackage()
    {
        auto index = open(freshDatabase());
        QVERIFY(index);
        QString error;
        const QString shared =
            QStringLiteral(".orvo/store/%1/tarn-11.3.0.apk").arg(QString(64, QLatin1Char('a')));
        const auto rc = index->add(aBuild(QStringLiteral("RC"), shared), &error);
        const auto test = index->add(aBuild(QStringLiteral("Test"), shared), &error);
        QVERIFY(rc && test);
        // recordsNaming counts the builds that name a path: 2, then 1 after a removal, and 0 for a
        // path no build has. An empty optional would mean a failure, so comparing with 0 also
        // checks that the call worked.
        QCOMPARE(index->recordsNaming(shared, &error), std::optional<qint64>(2));
        QVERIFY(index->remove(*rc, &error));
        QCOMPARE(index->recordsNaming(shared, &error), std::optional<qint64>(1));
        QCOMPARE(index->recordsNaming(QStringLiteral("elsewhere.apk"), &error),
                 std::optional<qint64>(0));
    }

    void locksHoldAcrossServers_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("store") << int(BuildIndex::Lock::Store);
        QTest::newRow("retention") << int(BuildIndex::Lock::Retention);
    }
    void locksHoldAcrossServers()
    {
        QFETCH(int, which);
        const auto lock = BuildIndex::Lock(which);
        const QString database = freshDatabase();
        auto one = open(database);
        auto two = open(database);
        QVERIFY(one && two);
        QString error;
        // The lock lasts as long as the returned object, and resetting the pointer lets go of it.
        // The second argument says whether to wait; with false a lock that is taken gives null at
        // once.
        auto held = one->lock(lock, false, &error);
        QVERIFY2(held, qPrintable(error));
        // Held by one server: another cannot take it, and is told it is busy, not broken.
        QVERIFY(!two->lock(lock, false, &error));
        QCOMPARE(error, QString());
        // The other lock is another one.
        const auto other = BuildIndex::Lock(1 - which);
        QVERIFY(two->lock(other, false, &error));
        held.reset();
        auto taken = two->lock(lock, false, &error);
        QVERIFY2(taken, qPrintable(error));
        // A server that waits gets it once the holder lets go.
        std::unique_ptr<IndexLock> waited;
        std::thread waiter([&] {
            QString problem;
            waited = one->lock(lock, true, &problem);
        });
        // The release may come before or after the waiter has asked for the lock, and either order
        // ends with the waiter holding it. Joining first makes it sound to read waited from this
        // thread.
        taken.reset();
        waiter.join();
        QVERIFY(waited);
    }
};

QTEST_GUILESS_MAIN(TestServerIndex)
#include "tst_server_index.moc"
