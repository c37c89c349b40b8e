// Webhooks: the calls an upload makes, their bodies and templates, and the outbox they are sent
// from. Receivers are real HTTP servers on 127.0.0.1 on threads of their own that answer as
// told: 2xx, 500, never (a stall) or with a cut answer. Backoff is checked on a controllable
// clock; only the receivers' stalls take real time, bounded by the sender's own timeouts.
// With ORVO_TEST_DATABASE=postgresql the outbox is in a throwaway PostgreSQL cluster's database.
#include "catalogueServer.h"
#include "support/httpClient.h"
#include "support/packageFiles.h"
#include "support/pgcluster.h"
#include "support/testDatabase.h"
#include "webhooks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
using namespace orvo::server;

namespace {

// A webhook receiver on 127.0.0.1: each call is answered as the next word of its script says
// (then 204), and recorded with its head and body.
class Receiver
{
public:
    // The script is a list of these. The word fixes the reply that serve() writes; a call beyond
    // the end of the script gets Ok, so a short script means that the receiver recovers.
    enum class Act
    {
        Ok,
        Error500,
        Stall,
        Cut
    };
    struct Call
    {
        QByteArray head;
        QByteArray body;
        // Finds the value by name without regard to case. The request line and lines with nothing
        // before the colon are passed over, the first match wins, and trimmed() also takes off the
        // carriage return left by splitting at the line feed. An absent header gives an empty
        // value, which serve() reads as a length of 0.
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };

    explicit Receiver(QList<Act> script = {}) : m_script(std::move(script))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one on bind, and
        // getsockname() below reads it back for url(). Receivers side by side thus never compete
        // for a port.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("receiver: cannot listen");
        m_port = ntohs(address.sin_port);
        // Started last, when the socket already listens and all members exist, including those
        // declared after the thread. A caller may use url() straight after construction: early
        // connections wait in the listen queue.
        m_acceptor = std::thread([this] { accept(); });
    }
    // The order matters. The flag ends the loops, the acceptor is joined first because it alone
    // adds to m_handlers, and only then can that list be walked. The listening socket is closed
    // when no thread uses it any more. Waits are cut into 50 ms slices, so the joins do not hang
    // on a silent peer.
    ~Receiver()
    {
        m_stop = true;
        m_acceptor.join();
        for (std::thread &thread : m_handlers)
            thread.join();
        ::close(m_fd);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(m_port); }
    // Returns a copy taken under the lock, so a test can look at it while handler threads go on
    // appending.
    QList<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int stalled() const { return m_stalled; } // calls held without an answer now

private:
    void accept()
    {
        while (!m_stop) {
            // Waits in short slices instead of blocking in accept, since the destructor can only
            // join this thread if it looks at m_stop regularly.
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // Each connection has its own thread, so a stalled call does not keep later ones from
            // being accepted and recorded.
            if (fd >= 0)
                m_handlers.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Reads what is there within 50 ms; false at the end of the stream or when stopping.
    bool readSome(int fd, QByteArray *into)
    {
        pollfd wait{fd, POLLIN, 0};
        // A slice without data counts as success while the receiver runs: true means "carry on",
        // not "something was read", so callers loop on their own condition.
        if (::poll(&wait, 1, 50) <= 0)
            return !m_stop;
        char buffer[16384];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        into->append(buffer, got);
        // Stops at 1 MiB. The bytes just read are kept in the buffer, but the false makes serve()
        // drop the connection without recording a call.
        return into->size() < 1024 * 1024;
    }
    // Handles one connection from start to end: reads the head up to the blank line, then as many
    // body bytes as Content-Length says, takes its word from the script, records the call and
    // replies. A connection that ends early, or is cut by the destructor, is closed and leaves no
    // trace in calls().
    void serve(int fd)
    {
        QByteArray data;
        qsizetype end = -1;
        while ((end = data.indexOf("\r\n\r\n")) < 0)
            if (!readSome(fd, &data) || m_stop)
                return (void)::close(fd);
        Call call;
        call.head = data.left(end);
        const qsizetype length = call.header("Content-Length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 200 and a length of 50,
        // reading goes on until 254 bytes are there.
        while (data.size() - end - 4 < length)
            if (!readSome(fd, &data) || m_stop)
                return (void)::close(fd);
        call.body = data.mid(end + 4, length);
        Act answer = Act::Ok;
        {
            // Picking the word and recording the call are one step under the lock, so two calls at
            // once cannot take the same word. The number of calls so far is the index: with {Cut,
            // Stall} the first call is cut, the second held and the third gets 204. Recording
            // comes before the reply, so a sender that has its answer is sure to be found in
            // calls().
            std::lock_guard lock(m_mutex);
            if (m_calls.size() < m_script.size())
                answer = m_script[m_calls.size()];
            m_calls.append(call);
        }
        QByteArray reply;
        switch (answer) {
        case Act::Ok:
            reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            break;
        case Act::Error500:
            reply = "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops";
            break;
        case Act::Cut:
            // Announces 100 bytes but sends the 5 of "first" and closes, so the sender sees a good
            // status and then a body that ends too soon.
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nfirst";
            break;
        case Act::Stall: {
            // Holds the call until the sender gives up (its side closes) or the test ends.
            ++m_stalled;
            QByteArray ignored;
            // Clearing the buffer keeps it below the limit in readSome(), so the wait ends only
            // when the sender's side closes, the read fails or the receiver stops.
            while (readSome(fd, &ignored) && !m_stop)
                ignored.clear();
            --m_stalled;
            return (void)::close(fd);
        }
        }
        (void)!::write(fd, reply.constData(), size_t(reply.size()));
        ::close(fd);
    }

    // Not changed after construction; the position in it is the size of m_calls.
    QList<Act> m_script;
    int m_fd = -1;
    quint16 m_port = 0;
    // Atomic because the destructor's thread sets it while the acceptor and the handlers read it.
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_stalled = 0;
    std::thread m_acceptor;
    // Needs no lock: the acceptor alone appends to it, and the destructor touches it only after
    // joining the acceptor.
    std::vector<std::thread> m_handlers;
    // Guards m_calls, and with it the choice of the next script word. Mutable so that the const
    // calls() can lock it.
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
};

using Act = Receiver::Act;

// A build with a value in each field the templates use, but no id: that comes from the index or is
// set by the test.
Build sampleBuild(const QString &tab = QStringLiteral("tarn"))
{
    Build build;
    build.tab = tab;
    build.env = QStringLiteral("RC");
    build.version = QStringLiteral("2.4.0");
    build.buildNumber = QStringLiteral("2400");
    build.buildName = QStringLiteral("2.4.0 (2400)");
    build.branch = QStringLiteral("release/2.4");
    build.commit = QStringLiteral("abc123");
    // Holds what is hard for a template: quotes, a line feed and a backslash that JSON must
    // escape, and a "{tab}" that must come out as it is, not be filled in a second time.
    build.updateInfo = QStringLiteral("Fixes \"login\"\nand {tab} \\ stays");
    build.sha256 = QString(64, QLatin1Char('a'));
    build.uploadedAt = QStringLiteral("2026-12-17T22:00:00.000Z");
    build.packageType = build.bundleIdentifier = tab;
    build.groupName = QStringLiteral("android");
    build.createTime = build.uploadedAt;
    build.downloadUrl = QStringLiteral("https://example.org/app.apk");
    return build;
}

// Stands in for the server's record of a build, as far as its links go. There is no "install" link
// on purpose: a template test asks for it to see how a missing link is rendered.
QJsonObject recordWithLinks(qint64 id)
{
    const QString base = QStringLiteral("http://builds.example/b/%1").arg(id);
    return {{QStringLiteral("links"),
             QJsonObject{{QStringLiteral("build"), base},
                         {QStringLiteral("package"), base + QStringLiteral("/package")}}}};
}

// Puts a token for both product lines into the server's index and returns its clear text for the
// client. The index is given only the SHA-256 hash. A failure is a warning here; the token is
// returned all the same.
QByteArray uploadToken(CatalogueServer &server)
{
    const QByteArray token = "orvo_webhook_test";
    Token record;
    record.name = QStringLiteral("ci");
    record.tabs = {QStringLiteral("tarn"), QStringLiteral("mirel")};
    QString error;
    if (!server.store().index().addToken(
            record, QCryptographicHash::hash(token, QCryptographicHash::Sha256), &error))
        qWarning("token: %s", qPrintable(error));
    return token;
}

// Reads the whole outbox, whatever the state of its entries. A failed read gives a warning and an
// empty list.
std::vector<BuildIndex::OutboxRow> outboxOf(BuildIndex &index)
{
    QString error;
    auto rows = index.outbox(&error);
    if (!rows)
        qWarning("outbox: %s", qPrintable(error));
    return rows ? *rows : std::vector<BuildIndex::OutboxRow>();
}

} // namespace

class TestWebhooks : public QObject
{
    Q_OBJECT

    QTemporaryDir m_packages;
    // The bytes of good.apk, read once in initTestCase() and shared by the tests that upload.
    QByteArray m_apk;
    // Numbers the SQLite files, so that each index gets a file name of its own: index-1.sqlite,
    // index-2.sqlite and so on.
    int m_count = 0;

    // A fresh index of the engine under test (a file in folder on SQLite), opened.
    std::unique_ptr<BuildIndex> freshIndex(const QTemporaryDir &folder, QString *database)
    {
        *database = test::freshDatabase();
        // The name goes back to the caller through the pointer, since a test may open more
        // connections to the same database. The index returned is null when opening failed, which
        // callers check.
        if (database->isEmpty())
            *database = folder.filePath(QStringLiteral("index-%1.sqlite").arg(++m_count));
        QString error;
        auto index = test::openIndex(*database, &error);
        if (!index)
            qWarning("cannot open the index: %s", qPrintable(error));
        return index;
    }

    // A server over a fresh folder with these webhooks (receivers' URLs by product line).
    std::unique_ptr<CatalogueServer> start(const QString &root,
                                           const QList<std::pair<QString, QString>> &hooks,
                                           const WebhookSending &sending = {})
    {
        // Port 0 asks for any free port, so tests take the address from baseUrl().
        ServerConfig config;
        config.root = root;
        config.port = 0;
        config.database = test::freshDatabase();
        config.webhookSending = sending;
        for (const auto &[tab, url] : hooks) {
            QString error;
            auto target = parseWebhook(tab + QLatin1Char('=') + url, &error);
            if (!target)
                qWarning("webhook: %s", qPrintable(error));
            else
                config.webhooks.targets.push_back(*target);
        }
        auto server = std::make_unique<CatalogueServer>(config);
        QString error;
        if (!server->start(&error))
            qWarning("server did not start: %s", qPrintable(error));
        return server;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString problem;
        QVERIFY2(test::prepareDatabases(&problem), qPrintable(problem));
        // A skip in initTestCase() skips every test of the class, also those that upload no
        // package.
        if (!test::canMakeTestPackages())
            QSKIP("needs aapt, android-framework-res and plistutil (scripts/setup.sh test)");
        // The helper returns the problem as text, so an empty string is success.
        const QString made = test::makeTestPackages(m_packages.path());
        QVERIFY2(made.isEmpty(), qPrintable(made));
        m_apk = test::readAll(m_packages.filePath(QStringLiteral("good.apk")));
        QVERIFY(!m_apk.isEmpty());
    }

    // An upload is announced to its product line's URLs (and to "*"), with the JSON event and
    // the outbox entry's id; another product line's URL hears nothing.
    void uploadIsAnnounced()
    {
        // The receivers are declared before the server, so the server and its sender are destroyed
        // first, while the receivers still listen.
        QTemporaryDir folder;
        Receiver tarn, every, mirel;
        auto server = start(folder.path(), {{QStringLiteral("tarn"), tarn.url()},
                                            {QStringLiteral("*"), every.url()},
                                            {QStringLiteral("mirel"), mirel.url()}});
        QVERIFY(server->webhookSender());
        test::HttpClient http;
        const test::HttpAnswer created = http.upload(
            server->baseUrl(), uploadToken(*server), m_apk,
            {{"tab", "tarn"}, {"env", "RC"}, {"branch", "main"}, {"notes", "新 \"登录\""}});
        QCOMPARE(created.status, 201);
        const QJsonObject record = created.json();
        QVERIFY(QTest::qWaitFor(
            [&] { return tarn.calls().size() == 1 && every.calls().size() == 1; }, 20000));
        const auto call = tarn.calls().constFirst();
        QVERIFY(call.head.startsWith("POST /hook HTTP/1.1"));
        QCOMPARE(call.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject event = QJsonDocument::fromJson(call.body).object();
        QCOMPARE(event.value(u"event").toString(), QStringLiteral("build.uploaded"));
        QCOMPARE(event.value(u"id").toInteger(), record.value(u"id").toInteger());
        // Compared with the server's own answer to the upload rather than with fixed values: event
        // and record must say the same of the build.
        for (const char *field : {"tab", "env", "version", "buildNumber", "branch"})
            QCOMPARE(event.value(QLatin1String(field)), record.value(QLatin1String(field)));
        QCOMPARE(event.value(u"notes").toString(), QStringLiteral("新 \"登录\""));
        QCOMPARE(event.value(u"links").toObject(), record.value(u"links").toObject());
        QCOMPARE(event.value(u"sha256").toString(), record.value(u"sha256").toString());

        // Each call under its own outbox id, recorded as sent.
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                // The whole lambda is run again on each try of the macro. That is needed because a
                // receiver records a call before answering it, so the entries may turn to "sent" a
                // little after both calls were seen. The 2 are those for "tarn" and "*".
                int sent = 0;
                for (const auto &row : outboxOf(server->store().index()))
                    sent += row.state == u"sent";
                return sent;
            }(),
            2, 10000);
        // Sets, since the order in which the two calls went out does not matter. As every row of
        // the outbox is in the set, equality also shows that no third entry was made for "mirel".
        QSet<QByteArray> ids;
        for (const auto &row : outboxOf(server->store().index()))
            ids.insert(QByteArray::number(row.entry.id));
        QCOMPARE(ids, (QSet<QByteArray>{call.header("X-Orvo-Delivery"),
                                        every.calls().constFirst().header("X-Orvo-Delivery")}));
        QCOMPARE(call.header("X-Orvo-Attempt"), QByteArray("1"));
        QVERIFY(mirel.calls().isEmpty());
    }

    // The answer to an upload never waits for a receiver: with the first call held by a
    // receiver that does not answer, the next upload is answered all the same.
    void uploadDoesNotWaitForTheReceiver()
    {
        QTemporaryDir folder;
        Receiver stalling({Act::Stall, Act::Stall, Act::Stall});
        WebhookSending sending;
        sending.totalTimeoutMs = 60000; // longer than the test: the receiver holds the call
        sending.lowSpeedTimeS = 60;
        auto server = start(folder.path(), {{QStringLiteral("tarn"), stalling.url()}}, sending);
        test::HttpClient http;
        const QByteArray token = uploadToken(*server);
        QCOMPARE(
            http.upload(server->baseUrl(), token, m_apk, {{"tab", "tarn"}, {"env", "RC"}}).status,
            201);
        // The second upload must not start before the first call is really held, or its quick
        // answer would prove nothing.
        QVERIFY(QTest::qWaitFor([&] { return stalling.stalled() == 1; }, 20000));
        QCOMPARE(http.upload(server->baseUrl(), token, test::variant(m_apk, 1),
                             {{"tab", "tarn"}, {"env", "RC"}})
                     .status,
                 201);
        // The first call is still without an answer after the second upload got its 201, so the
        // upload cannot have waited for it.
        QCOMPARE(stalling.stalled(), 1);
        const auto rows = outboxOf(server->store().index());
        QCOMPARE(rows.size(), size_t(2));
        // An entry stays pending while its call is under way; it changes only when the outcome is
        // known.
        for (const auto &row : rows)
            QCOMPARE(row.state, QStringLiteral("pending"));
        server.reset(); // stops the sender in the middle of its call
    }

    // A receiver that answers 500, stalls or cuts its answer is tried again after 1 s and 4 s
    // (on the sender's clock), at most 3 times in all, then the entry is failed with the
    // reason; one good answer on the way ends it as sent.
    void triesAgainThenGivesUp_data()
    {
        // The script is what the receiver does, the state is how the entry must end, and the
        // reason is a part of the text stored with it.
        QTest::addColumn<QList<Act>>("script");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("reason");
        QTest::newRow("500 once") << QList<Act>{Act::Error500} << "sent"
                                  << "";
        QTest::newRow("500") << QList<Act>{Act::Error500, Act::Error500, Act::Error500} << "failed"
                             << "HTTP 500";
        QTest::newRow("stall") << QList<Act>{Act::Stall, Act::Stall, Act::Stall} << "failed"
                               << "Timeout";
        QTest::newRow("cut") << QList<Act>{Act::Cut, Act::Cut, Act::Cut} << "failed"
                             << "Transferred a partial file";
        QTest::newRow("cut, stall, then 204") << QList<Act>{Act::Cut, Act::Stall} << "sent"
                                              << "";
    }
    void triesAgainThenGivesUp()
    {
        QFETCH(QList<Act>, script);
        QFETCH(QString, state);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QString database, error;
        auto index = freshIndex(folder, &database);
        QVERIFY(index);
        Receiver receiver(script);
        // The callback makes the messages from the build it is handed, whose id goes into the
        // event and the links; sampleBuild() itself sets none.
        const auto id = index->addWithWebhooks(
            sampleBuild(),
            [&](const Build &build) {
                return std::vector<WebhookMessage>{
                    {receiver.url(), "application/json",
                     webhookEvent(build, recordWithLinks(build.id))}};
            },
            &error);
        QVERIFY2(id, qPrintable(error));

        std::atomic<qint64> clock = 1000000;
        WebhookSending sending;
        // Captured by reference, so setting clock moves the sender's time at once. The two
        // timeouts below run in real time, which is why they are short.
        sending.nowMs = [&] { return clock.load(); };
        sending.totalTimeoutMs = 1000; // a stall ends here
        sending.lowSpeedTimeS = 1;
        // Never started: the test runs each round itself through sendDue(), so a try happens only
        // when asked for and the clock stands still during it.
        WebhookSender sender(*index, sending);
        // Gives the number of entries tried. An error becomes -1, which matches neither the 0 nor
        // the 1 expected below.
        const auto round = [&] {
            QString problem;
            const auto tried = sender.sendDue(&problem);
            if (!tried)
                qWarning("sendDue: %s", qPrintable(problem));
            return tried.value_or(-1);
        };
        // The first try at once; each next one not before its backoff.
        const qint64 start = clock;
        int tries = 0;
        // Times since the start: the second try is due 1 s after the first, the third 4 s after
        // the second, 1000 + 4000 = 5000.
        for (const qint64 at : {qint64(0), qint64(1000), qint64(5000)}) {
            // Later times are passed over once the entry is settled. With a single 500 the second
            // try at 1000 is answered 204, so nothing is tried at 5000.
            if (tries == 0 || outboxOf(*index).front().state == u"pending") {
                // One millisecond too early must send nothing; the due moment itself must send
                // exactly one call. The first try has no backoff to check.
                clock = start + at - 1;
                if (tries > 0)
                    QCOMPARE(round(), 0);
                clock = start + at;
                QCOMPARE(round(), 1);
                ++tries;
                QCOMPARE(receiver.calls().size(), tries);
            }
        }
        clock = start + 3600000; // nothing after the end, however long one waits
        QCOMPARE(round(), 0);
        QCOMPARE(receiver.calls().size(), tries);
        // Each word of the script costs a try and the 204 after it one more, up to the limit of 3.
        // One 500 gives min(2, 3) = 2, a cut and a stall give 3, three 500s give min(4, 3) = 3.
        QCOMPARE(tries, std::min<int>(int(script.size()) + 1, 3));

        const auto rows = outboxOf(*index);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().state, state);
        QVERIFY2(rows.front().reason.contains(reason), qPrintable(rows.front().reason));
        // Counts the tries that failed, so the good one is not in it: a cut, a stall and then 204
        // are 3 tries but 2 attempts.
        QCOMPARE(rows.front().entry.attempts, state == u"failed" ? 3 : tries - 1);
        // All tries of an entry carry the same delivery id and an attempt number that counts from
        // 1, so a receiver can tell a repeat from a new event.
        for (int n = 0; n < tries; ++n) {
            const auto call = receiver.calls().at(n);
            QCOMPARE(call.header("X-Orvo-Delivery"), QByteArray::number(rows.front().entry.id));
            QCOMPARE(call.header("X-Orvo-Attempt"), QByteArray::number(n + 1));
        }
    }

    // Two senders, each on a connection of its own to one index (two servers), claim at the
    // same time: each call goes out once.
    void twoSendersSendEachOnce()
    {
        QTemporaryDir folder;
        QString database, error;
        auto index = freshIndex(folder, &database);
        QVERIFY(index);
        Receiver receiver;
        constexpr int kBuilds = 40;
        for (int n = 0; n < kBuilds; ++n) {
            Build build = sampleBuild();
            // Gives each build a number of its own, from 0 to 39.
            build.buildNumber = QString::number(n);
            QVERIFY2(index->addWithWebhooks(
                         build,
                         [&](const Build &added) {
                             return std::vector<WebhookMessage>{
                                 {receiver.url(), "application/json",
                                  webhookEvent(added, recordWithLinks(added.id))}};
                         },
                         &error),
                     qPrintable(error));
        }
        // Declared before the senders, which hold references to these indexes, so that the senders
        // are destroyed first.
        std::vector<std::unique_ptr<BuildIndex>> indexes;
        std::vector<std::unique_ptr<WebhookSender>> senders;
        for (int n = 0; n < 2; ++n) {
            WebhookSending sending;
            // With 40 entries and 4 to a batch it takes at least 10 batches to empty the outbox.
            sending.batch = 4; // many rounds, so that the two meet
            sending.pollMs = 20;
            indexes.push_back(test::openIndex(database, &error));
            QVERIFY2(indexes.back(), qPrintable(error));
            senders.push_back(std::make_unique<WebhookSender>(*indexes.back(), sending));
        }
        // Both are started only when both are ready, so that they work on the outbox at the same
        // time.
        for (auto &sender : senders)
            sender->start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto rows = outboxOf(*index);
                return std::all_of(rows.begin(), rows.end(),
                                   [](const auto &row) { return row.state == u"sent"; });
            },
            30000));
        // Stops both senders before the calls are counted, so that no late call can be missed.
        senders.clear();
        QMap<QByteArray, int> deliveries;
        for (const auto &call : receiver.calls())
            ++deliveries[call.header("X-Orvo-Delivery")];
        // 40 different ids mean that no entry was left out; the loop below then shows that none
        // was sent twice.
        QCOMPARE(deliveries.size(), kBuilds);
        for (auto it = deliveries.begin(); it != deliveries.end(); ++it)
            QVERIFY2(it.value() == 1, it.key().constData());
    }

    // A template's placeholders take the build's values as text, never as template: JSON-escaped
    // in a .json template, as they are in plain text; other braces stay.
    void templateFilledIn_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("body");
        // The quotes, line feed and backslash of the notes come out escaped, and their "{tab}"
        // stays. The {id} outside the quotes becomes the bare number 7.
        QTest::newRow("json")
            << QByteArray("{\"text\": \"{tab} {env} {version} ({buildNumber}): {notes}\", "
                          "\"x\": {id}}")
            << true
            << QByteArray("{\"text\": \"tarn RC 2.4.0 (2400): Fixes \\\"login\\\"\\nand {tab} "
                          "\\\\ stays\", \"x\": 7}");
        // Here the notes go in unescaped, line feed included. {links.build} reaches into the
        // record's links, and {x} and {} are no placeholders and stay.
        QTest::newRow("plain")
            << QByteArray("{buildName} on {branch}\n{notes}\n{links.build} {x} {}") << false
            << QByteArray("2.4.0 (2400) on release/2.4\nFixes \"login\"\nand {tab} \\ stays\n"
                          "http://builds.example/b/7 {x} {}");
        QTest::newRow("link missing")
            << QByteArray("[{links.install}]") << false << QByteArray("[]");
    }
    void templateFilledIn()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, json);
        QFETCH(QByteArray, body);
        Build build = sampleBuild();
        build.id = 7;
        QCOMPARE(renderWebhookTemplate(text, json, build, recordWithLinks(7)), body);
        // Parsing the JSON body back must give the notes exactly as they were, which shows that
        // the escaping is valid and loses nothing.
        if (json) {
            const QJsonObject parsed = QJsonDocument::fromJson(body).object();
            QVERIFY(parsed.value(u"text").toString().endsWith(build.updateInfo));
        }
    }

    // What --webhook refuses at start, so that no upload meets it later.
    void webhookOptionRefused_data()
    {
        // FILE in a value stands for a path in the test's own folder, which webhookOptionRefused()
        // puts in; what follows it, such as ".json", is the name's ending.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("templateText"); // written to FILE when the value names it
        QTest::addColumn<QString>("error");
        QTest::newRow("no tab") << "http://127.0.0.1/h" << QByteArray() << "TAB=URL";
        QTest::newRow("unknown tab")
            << "tarnn=http://127.0.0.1/h" << QByteArray() << "no product line \"tarnn\"";
        QTest::newRow("file URL") << "tarn=file:///etc/passwd" << QByteArray() << "http or https";
        QTest::newRow("ftp URL") << "tarn=ftp://127.0.0.1/h" << QByteArray() << "http or https";
        // The closing quote right after the host is the point: the message names scheme and host
        // only, without user, password, path or query.
        QTest::newRow("secret not repeated") << "tarn=ftp://user:pw@127.0.0.1/h?key=s3cret"
                                             << QByteArray() << "not \"ftp://127.0.0.1\"";
        QTest::newRow("no host") << "tarn=http:///h" << QByteArray() << "http or https";
        QTest::newRow("not template=")
            << "tarn=http://127.0.0.1/h body=x" << QByteArray() << "template=FILE";
        // With no template text the test writes no file, so the path leads nowhere.
        QTest::newRow("missing template")
            << "tarn=http://127.0.0.1/h template=FILE.json" << QByteArray() << "cannot read";
        QTest::newRow("unknown placeholder")
            << "tarn=http://127.0.0.1/h template=FILE.txt" << QByteArray("{vresion}")
            << "no placeholder {vresion}";
        // The notes are text, so without quotes around the placeholder the filled-in template is
        // not valid JSON. This is found at start, not at the first upload.
        QTest::newRow("placeholder outside a JSON string")
            << "tarn=http://127.0.0.1/h template=FILE.json" << QByteArray(R"({"text": {notes}})")
            << "not JSON";
        // 65537 bytes, one more than the limit.
        QTest::newRow("template too large")
            << "tarn=http://127.0.0.1/h template=FILE.txt" << QByteArray(64 * 1024 + 1, 'x')
            << "more than 65536 bytes";
    }
    void webhookOptionRefused()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, templateText);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("FILE"));
        if (!templateText.isEmpty()) {
            // Takes the ending after "template=FILE", for example ".json", so that the file
            // written is the one the value names after the replacement below. The file is closed
            // at the end of this block, before parseWebhook() reads it.
            const QString name = value.section(QStringLiteral("template=FILE"), 1);
            QFile out(file + name);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(templateText);
        }
        value.replace(QStringLiteral("template=FILE"), QStringLiteral("template=") + file);
        QString got;
        QVERIFY(!parseWebhook(value, &got));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    // A template's content type follows its name; the message is what the template makes.
    void templateTarget()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chat.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"msgtype": "text", "text": {"content": "{tab} {version}: {notes}"}})");
        // Closing writes out the buffered text; parseWebhook() reads the file by its path.
        file.close();
        QString error;
        Webhooks hooks;
        // One target with a template for "tarn" and one without for "mirel". The build is of
        // "tarn", so just the first makes a message.
        for (const QString &value :
             {u"tarn=https://chat.example/hook?key=a%20b template="_qs + path,
              u"mirel=http://127.0.0.1/x"_qs}) {
            auto target = parseWebhook(value, &error);
            QVERIFY2(target, qPrintable(error));
            hooks.targets.push_back(*target);
        }
        Build build = sampleBuild();
        build.id = 3;
        const auto messages = hooks.messagesFor(build, recordWithLinks(3));
        QCOMPARE(messages.size(), size_t(1));
        // The escape in the query is kept as written: "%20" is neither decoded nor escaped again.
        QCOMPARE(messages[0].url, QStringLiteral("https://chat.example/hook?key=a%20b"));
        QCOMPARE(messages[0].contentType, QByteArray("application/json"));
        QCOMPARE(QJsonDocument::fromJson(messages[0].body)
                     .object()
                     .value(u"text")
                     .toObject()
                     .value(u"content")
                     .toString(),
                 QStringLiteral("tarn 2.4.0: ") + build.updateInfo);
    }

    // The program takes --webhook from the command line and the config file, one a line, and
    // refuses a bad one before it serves.
    void programOption()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("server.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first line is valid and the second is not, so an error that names gopher shows that
        // a repeated key adds a webhook and that each line is checked.
        file.write("webhook = tarn=http://127.0.0.1:1/a\nwebhook = mirel=gopher://x/\n");
        file.close();
        QProcess program;
        program.start(QStringLiteral(ORVO_SERVER_BINARY),
                      {QStringLiteral("--root"), dir.path(), QStringLiteral("--port"),
                       QStringLiteral("0"), QStringLiteral("--config"), config});
        // The program has to end by itself: one that accepted the options would go on serving and
        // run into this time limit.
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 2);
        QVERIFY2(program.readAllStandardError().contains("\"gopher://x\""),
                 "the second line counts");
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWebhooks)
#include "tst_webhooks.moc"
