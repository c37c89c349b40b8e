// Load on the reference catalogue server over loopback: requests per second and latency
// (median, 99th percentile) of a catalogue page and of search pages over 5,000 builds, with 1
// and 8 clients that each send one request after another. Bounded: each case runs for a few
// seconds or a fixed number of requests, whichever ends first.
//
//   bench_server                       starts the server in this process on 127.0.0.1
//   bench_server --make-folder DIR     only writes the 5,000 builds into DIR
//   bench_server --url http://127.0.0.1:PORT/   loads a server started elsewhere (loopback only)
//   bench_server --startup             times a start over an index of 10,000 builds
//   bench_server --slow-heads 1000     normal requests while that many connections from as many
//                                      loopback addresses (127.0.x.y) trickle in request heads
// bench/server_vs_nginx.sh runs the catalogue page and an upload beside nginx.
#include "catalogueServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvo;
using Clock = std::chrono::steady_clock;

namespace {

// Writes synthetic build files, starts a catalogue server over them or takes a loopback port, and
// drives it with blocking sockets. main() picks one mode; the default path measures the search by
// direct calls, then runs load() for each target with one and eight clients. load() gives each
// thread its own Client and latency list, and merges the lists after the joins. slowHeads() and
// timeStartup() are separate modes that print their own result and end the run. kBuilds is shared
// state: makeFolder() reads it as the number of files to write, so it must be set before that
// call.
int kBuilds = 5000;
// Shared by the clients of one load() call, not granted to each of them.
constexpr int kMaxRequestsPerCase = 200'000;

// Creates the folder with its parents if needed and writes one JSON file per build. The contents
// depend only on the index, so two runs produce the same files and hit counts stay comparable. The
// search cases in main() rely on these texts: changing updateInfo changes how many builds they
// match.
void makeFolder(const QString &root)
{
    QDir().mkpath(root);
    static const char *const envs[] = {"RC", "Feature", "Test", "Public", "Dev"};
    // Example for i = 13: env is envs[3], "Public"; version is 11.13.0; buildName ends in (3013);
    // createTime is 2024-02-14T09:13. Days stop at 28, so each date exists in whichever month it
    // is paired with. With 5,000 builds each env gets 1,000.
    for (int i = 0; i < kBuilds; ++i) {
        const QJsonObject meta{
            {QStringLiteral("tab"), QStringLiteral("tarn")},
            {QStringLiteral("env"), QLatin1String(envs[i % 5])},
            {QStringLiteral("version"), QStringLiteral("11.%1.0").arg(i)},
            {QStringLiteral("buildName"), QStringLiteral("11.%1.0 (%2)").arg(i).arg(3000 + i)},
            {QStringLiteral("createTime"), QStringLiteral("2024-%1-%2T09:%3:00.000Z")
                                               .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                               .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                               .arg(i % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("updateInfo"),
             QStringLiteral(
                 "- (lin.wei) 行情页支持横屏 add fastlane\n- (chen.yu) Bug fixed FB-%1\n")
                 .arg(i)},
            {QStringLiteral("downloadUrl"),
             QStringLiteral("http://files.orvo-store.test/tarn/11.%1.0/app.apk").arg(i)},
        };
        // The name comes from the index, so writing into the same folder again replaces the
        // earlier files of those indices.
        QFile file(root + QStringLiteral("/b%1.build.json").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the bench folder");
        file.write(QJsonDocument(meta).toJson());
    }
}

// One client: a connection kept while the server keeps it, a new one when it closes.
class Client
{
public:
    // Opens nothing yet: the first get() connects, so its latency includes the TCP handshake.
    Client(quint16 port, QByteArray host) : m_port(port), m_host(std::move(host)) {}
    ~Client() { drop(); }

    // One GET; false on any failure (then the connection is dropped).
    bool get(const QByteArray &target)
    {
        // A negative m_fd means there is no connection, either at the start, after a failure or
        // after the server asked to close.
        if (m_fd < 0 && !connectNow())
            return false;
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + m_host +
                                   "\r\nAccept: application/json\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole process. A short write counts as a failure too, because the
        // rest of the request is not sent later.
        if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) !=
            request.size()) {
            drop();
            return false;
        }
        // One request is outstanding at a time, so the bytes gathered here belong to this answer
        // alone.
        QByteArray received;
        qsizetype headEnd = -1;
        qint64 length = -1;
        char buffer[64 * 1024];
        for (;;) {
            // The 4 is the blank-line separator "\r\n\r\n". With a head of 120 bytes and a body of
            // 500, the answer is complete at 624 bytes. Both values stay -1 until the head has
            // arrived whole.
            if (headEnd >= 0 && length >= 0 && received.size() >= headEnd + 4 + length)
                break;
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means the server closed before the answer was complete; a negative result
            // includes the five-second receive timeout set in connectNow().
            if (got <= 0) {
                drop();
                return false;
            }
            received.append(buffer, got);
            // Runs once per answer, as headEnd stays non-negative afterwards. The search covers
            // the whole buffer, so a separator split over two reads is still found.
            if (headEnd < 0 && (headEnd = received.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = received.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                // Only a 200 with a Content-Length is accepted. Any other status, or a body
                // without a stated length, would leave the loop with no known end, so it counts as
                // a failure.
                if (at < 0 || !head.startsWith("http/1.1 200")) {
                    drop();
                    return false;
                }
                // 15 is the length of "content-length:"; the number runs from there to the end of
                // that header line. The head was lowercased above, so the server's spelling of the
                // header does not matter.
                length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                m_close = head.contains("connection: close");
            }
        }
        // Dropped only after the body has been read, so this answer still succeeds and the next
        // get() reconnects.
        if (m_close)
            drop();
        return true;
    }

private:
    // Opens a blocking connection to 127.0.0.1. The timeouts keep a silent server from holding a
    // client thread forever, which would also block the join in load().
    bool connectNow()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Sends the small request at once instead of letting Nagle's algorithm hold it back, which
        // would distort the latency.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            drop();
            return false;
        }
        return true;
    }
    // May be called repeatedly: resetting m_fd prevents a second close of a descriptor number that
    // another thread may have been given since.
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    quint16 m_port;
    QByteArray m_host;
    int m_fd = -1;
    // Taken from the latest accepted head, so each successful answer sets it afresh.
    bool m_close = false;
};

// Result of one load() call. requests counts successful answers only, and the two latencies stay 0
// when there were none.
struct Outcome
{
    qint64 requests = 0;
    qint64 failures = 0;
    double seconds = 0;
    double medianMs = 0, p99Ms = 0;
};

// Runs the clients until the time or the shared request budget is used up. The end is checked
// between requests, so one already sent is still finished and counted.
Outcome load(quint16 port, const QByteArray &host, const QByteArray &target, int clients,
             double seconds)
{
    // Sized before the threads start and never resized while they run. Each thread appends to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<float>> latencies(static_cast<size_t>(clients));
    std::atomic<qint64> failures = 0;
    std::atomic<qint64> budget = kMaxRequestsPerCase;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::microseconds(qint64(seconds * 1'000'000));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port, host);
            std::vector<float> &mine = latencies[size_t(c)];
            // fetch_sub returns the value before the subtraction, so exactly kMaxRequestsPerCase
            // attempts pass, failed ones included; later calls merely push the budget below zero.
            while (Clock::now() < end && budget.fetch_sub(1) > 0) {
                const Clock::time_point sent = Clock::now();
                if (!client.get(target)) {
                    // The count is shared by the clients. Once it has passed 1,000, a client ends
                    // at its next failure, so a dead server does not cause a tight loop of
                    // reconnects until the deadline.
                    if (++failures > 1000)
                        return;
                    continue;
                }
                mine.push_back(
                    std::chrono::duration<float, std::milli>(Clock::now() - sent).count());
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    Outcome outcome;
    // Measured after the joins, so the rate is divided by the real duration, including requests
    // that finished after the planned end.
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<float> all;
    for (const auto &part : latencies)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    outcome.requests = qint64(all.size());
    outcome.failures = failures;
    if (!all.empty()) {
        outcome.medianMs = all[all.size() / 2];
        // With 200 samples the median is index 100 and the 99th percentile index 198.
        outcome.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return outcome;
}

// Start over an index that already holds the builds (the import is the first start's, not
// timed): the time start() takes until the server listens, median of a few.
void timeStartup(int count)
{
    // makeFolder() takes its count from this global, so it has to be set first.
    kBuilds = count;
    QTemporaryDir dir;
    makeFolder(dir.path());
    server::ServerConfig config;
    config.root = dir.path();
    config.port = 0;
    {
        // The inner block destroys this server before the timed rounds, so they do not compete
        // with it for the same folder.
        server::CatalogueServer first(config);
        QString error;
        if (!first.start(&error) || first.folder().builds().size() != size_t(count))
            qFatal("bench server: %s", qPrintable(error));
    }
    std::vector<double> ms;
    for (int round = 0; round < 5; ++round) {
        // The clock covers construction, start() and the size check. Destruction comes after the
        // reading and is not part of the figure.
        const Clock::time_point start = Clock::now();
        server::CatalogueServer again(config);
        QString error;
        if (!again.start(&error) || again.folder().builds().size() != size_t(count))
            qFatal("bench server: %s", qPrintable(error));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start with %d builds in the index: median %.1f ms (%.1f to %.1f ms, 5 starts)\n",
                count, ms[ms.size() / 2], ms.front(), ms.back());
}

// Connections from 127.0.x.y (x.y from 1.1 on), each sending one byte of a request head every
// two seconds, reconnecting when the server closes them; meanwhile one client asks for a
// catalogue page every 100 ms and the time of each answer is kept.
void slowHeads(quint16 port, int count, double seconds)
{
    // The thread below uses these locals by reference, so it must be joined before this function
    // returns.
    std::atomic<bool> stop = false;
    std::atomic<int> open = 0;
    std::atomic<qint64> cut = 0;
    const auto connectFrom = [&](int i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr =
            htonl((127u << 24) | quint32(1 + i / 250) << 8 | quint32(1 + i % 250));
        sockaddr_in remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // Starts with no sockets open: the first round finds each descriptor at -1 and connects it,
    // and later rounds send the bytes.
    std::thread attack([&] {
        std::vector<int> fds(size_t(count), -1);
        // Ends after one header line, without the blank line that would complete the head. The
        // index wraps around, so the bytes go on without ever forming a whole request.
        const char head[] = "GET /catalogue?tab=tarn&env=RC&page=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        std::vector<size_t> sent(size_t(count), 0);
        while (!stop) {
            int alive = 0;
            for (int i = 0; i < count && !stop; ++i) {
                int &fd = fds[size_t(i)];
                if (fd >= 0) {
                    // One more byte; a connection the server closed is opened again.
                    const char byte = head[sent[size_t(i)] % (sizeof head - 1)];
                    // Reading first reveals a close by the server: 0 is an orderly end. EAGAIN and
                    // ENOTCONN are tolerated, since an idle or still connecting socket can report
                    // them.
                    char sink[256];
                    const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != ENOTCONN) ||
                        (::send(fd, &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                         errno != ENOTCONN)) {
                        ::close(fd);
                        fd = -1;
                        ++cut;
                    } else {
                        ++sent[size_t(i)];
                    }
                }
                // Also reached right after a close above, so a lost connection is replaced in the
                // same round and starts the head from its first byte. A failed attempt leaves -1
                // and is tried again next round.
                if (fd < 0) {
                    fd = connectFrom(i);
                    sent[size_t(i)] = 0;
                }
                alive += fd >= 0;
            }
            open = alive;
            // The two seconds are slept in steps of 100 ms so that a stop is noticed quickly.
            for (int t = 0; t < 20 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });
    // Let the table fill before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<float> latencies;
    qint64 failures = 0;
    const Clock::time_point end =
        Clock::now() + std::chrono::microseconds(qint64(seconds * 1'000'000));
    while (Clock::now() < end) {
        Client client(port, "127.0.0.1"); // a new connection each time, as a new visitor
        const Clock::time_point sent = Clock::now();
        if (client.get("/catalogue?tab=tarn&env=RC&page=1"))
            latencies.push_back(
                std::chrono::duration<float, std::milli>(Clock::now() - sent).count());
        else
            ++failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Must precede the join, as the thread loops until it sees this flag.
    stop = true;
    attack.join();
    std::sort(latencies.begin(), latencies.end());
    std::printf("%d slow-head connections (%d open at the last round, %lld closed by the server): "
                "%zu normal requests, median %.2f ms, max %.2f ms, %lld failed\n",
                count, open.load(), static_cast<long long>(cut.load()), latencies.size(),
                latencies.empty() ? 0.0 : double(latencies[latencies.size() / 2]),
                latencies.empty() ? 0.0 : double(latencies.back()),
                static_cast<long long>(failures));
}

} // namespace

// The modes are tested in order, so --startup wins over --make-folder, and both return before a
// server is chosen. --slow-heads needs a port and therefore comes after that choice.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"),
                                 QStringLiteral("A server on this machine to load."),
                                 QStringLiteral("url"));
    const QCommandLineOption make(QStringLiteral("make-folder"),
                                  QStringLiteral("Only write the builds into this folder."),
                                  QStringLiteral("folder"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Seconds per case (default 3, at most 30)."),
                                     QStringLiteral("s"), QStringLiteral("3"));
    const QCommandLineOption startup(QStringLiteral("startup"),
                                     QStringLiteral("Only time a start with 10,000 builds."));
    const QCommandLineOption slow(QStringLiteral("slow-heads"),
                                  QStringLiteral("Only normal requests beside this many slow "
                                                 "heads from as many loopback addresses."),
                                  QStringLiteral("n"));
    parser.addOptions({url, make, seconds, startup, slow});
    parser.process(app);
    // Text that is not a number converts to 0 and so becomes 0.2 seconds.
    const double perCase = std::clamp(parser.value(seconds).toDouble(), 0.2, 30.0);
    if (parser.isSet(startup)) {
        timeStartup(10'000);
        return 0;
    }

    if (parser.isSet(make)) {
        makeFolder(parser.value(make));
        std::printf("wrote %d builds into %s\n", kBuilds, qPrintable(parser.value(make)));
        return 0;
    }

    // Declared before the server, so it is destroyed after it: the folder is removed only once the
    // server is gone.
    QTemporaryDir dir;
    std::unique_ptr<server::CatalogueServer> own;
    quint16 port = 0;
    QByteArray host = "127.0.0.1";
    if (parser.isSet(url)) {
        const QUrl target(parser.value(url));
        // Loopback only: this is a load generator.
        if (target.host() != u"127.0.0.1" || target.port() <= 0) {
            std::fprintf(stderr, "bench_server: --url must be http://127.0.0.1:PORT/\n");
            return 2;
        }
        port = quint16(target.port());
    } else {
        makeFolder(dir.path());
        server::ServerConfig config;
        config.root = dir.path();
        // Port 0 lets the system choose a free one, which is read back after the start.
        config.port = 0;
        own = std::make_unique<server::CatalogueServer>(config);
        QString error;
        // A wrong number of builds would make the figures meaningless, so the run aborts. From
        // here on this thread blocks in the measurements and never enters app.exec(), so answers
        // cannot depend on its event loop.
        if (!own->start(&error) || own->folder().builds().size() != size_t(kBuilds))
            qFatal("bench server: %s", qPrintable(error));
        port = own->port();
    }
    if (parser.isSet(slow)) {
        // Raises a shorter --seconds to 3, so about thirty requests, sent 100 ms apart, can be
        // measured.
        slowHeads(port, std::clamp(parser.value(slow).toInt(), 1, 5000), std::max(perCase, 3.0));
        return 0;
    }

    // The search itself, without HTTP: what one search page costs the server's thread.
    if (own) {
        // Three kinds of query: one found in some builds, one in none of the written texts, and
        // one that stands in the updateInfo of each build. This needs the index in this process,
        // so it is skipped with --url.
        for (const char *text : {"fb-12", "zzz", "横屏"}) {
            const std::optional<QString> query = QString::fromUtf8(text);
            const int rounds = 2000;
            const Clock::time_point start = Clock::now();
            qint64 total = 0;
            for (int i = 0; i < rounds; ++i)
                total +=
                    own->folder().answer(QStringLiteral("tarn"), QString(), query, 1, 10).total;
            const double us =
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
            std::printf("search \"%s\" over %d builds (%lld hits): %.1f us\n", text, kBuilds,
                        static_cast<long long>(total / rounds), us);
        }
    }

    struct Case
    {
        const char *name;
        QByteArray target;
    };
    // The 111 hits are the builds whose text contains FB-12: number 12, then 120 to 129, then 1200
    // to 1299, so 1 + 10 + 100. This holds for the default 5,000 builds.
    const Case cases[] = {
        {"catalogue page (RC, page 1)", "/catalogue?tab=tarn&env=RC&page=1"},
        {"search page, 111 hits", "/catalogue?tab=tarn&env=&query=fb-12&page=1"},
        {"search page, no hit", "/catalogue?tab=tarn&env=&query=zzz&page=1"},
    };
    std::printf("%-30s %7s %10s %10s %10s %8s\n", "case", "clients", "requests/s", "median ms",
                "p99 ms", "failed");
    for (const Case &c : cases) {
        for (int clients : {1, 8}) {
            const Outcome o = load(port, host, c.target, clients, perCase);
            std::printf("%-30s %7d %10.0f %10.3f %10.3f %8lld\n", c.name, clients,
                        double(o.requests) / o.seconds, o.medianMs, o.p99Ms,
                        static_cast<long long>(o.failures));
            // Shows each row as soon as it is measured, even when the output goes to a pipe or
            // file.
            std::fflush(stdout);
        }
    }
    return 0;
}
