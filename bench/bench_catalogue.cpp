// Time for one catalogue page from the reference server on loopback, parse and apply included,
// against the mock's page in the same run (its 300 ms wait left out).
#include "api/catalogueClient.h"
#include "api/catalogueParser.h"
#include "api/get.h"
#include "catalogueServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

using namespace orvo;

namespace {

// Builds 1,000 small build files in a temporary folder and serves them from two loopback servers
// that differ only in page size, 10 and 1,000. The server benchmarks time a whole fetch through
// the event loop, while the parser benchmarks download one body before timing and then work on its
// bytes alone. Server and mock pages end in the same ListState::apply, so the copying is in both
// figures. main must set the global fixture pointer before the benchmarks run.
constexpr int kBuilds = 1000;

// What the build list keeps of a page: the records, appended, and three scalars.
struct ListState
{
    std::vector<AppArgumentsPtr> list;
    qint64 page = 1, total = 0;
    OptText message;
    // Records add up over calls while the scalars are replaced: after 20 pages of 1,000 the list
    // holds 20,000 records and the last page's message.
    void apply(const AppList &p)
    {
        list.insert(list.end(), p.list.begin(), p.list.end());
        page = p.page;
        total = p.total;
        message = p.message;
    }
};

// The folder is declared first and therefore destroyed last, after both servers that read from it.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<server::CatalogueServer> pagesOf10;
    std::unique_ptr<server::CatalogueServer> pagesOf1000;

    Fixture()
    {
        for (int i = 0; i < kBuilds; ++i) {
            // The tab and env must match what the benchmarks ask for. The day wraps so that the
            // date stays valid: i = 27 gives 2024-05-28 and i = 28 gives 2024-05-01 again.
            const QJsonObject meta{
                {QStringLiteral("tab"), QStringLiteral("tarn")},
                {QStringLiteral("env"), QStringLiteral("RC")},
                {QStringLiteral("version"), QStringLiteral("11.%1.0").arg(i)},
                {QStringLiteral("buildName"), QStringLiteral("11.%1.0 (%2)").arg(i).arg(3000 + i)},
                {QStringLiteral("createTime"), QStringLiteral("2024-05-%1T09:30:00.000Z")
                                                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                {QStringLiteral("updateInfo"),
                 QStringLiteral("- (lin.wei) add fastlane\n- (chen.yu) Bug fixed FB-%1\n").arg(i)},
                {QStringLiteral("downloadUrl"),
                 QStringLiteral("http://files.orvo-store.test/tarn/11.%1.0/app.apk").arg(i)},
            };
            // The file is closed, and so flushed, at the end of each pass, before a server starts
            // on the folder.
            QFile file(dir.filePath(QStringLiteral("b%1.build.json").arg(i)));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write the bench catalogue");
            file.write(QJsonDocument(meta).toJson());
        }
        pagesOf10 = start(10);
        pagesOf1000 = start(1000);
    }

    std::unique_ptr<server::CatalogueServer> start(int pageSize)
    {
        server::ServerConfig config;
        config.root = dir.path();
        // Port 0 lets the system pick a free port, so both servers can run at once; callers get
        // the address from baseUrl().
        config.port = 0;
        config.pageSize = pageSize;
        auto s = std::make_unique<server::CatalogueServer>(config);
        QString error;
        // A server that runs but lists fewer builds also ends the program, since its pages would
        // be too short for the figures to mean anything.
        if (!s->start(&error) || s->folder().builds().size() != size_t(kBuilds))
            qFatal("bench server: %s", qPrintable(error));
        return s;
    }
};

Fixture *fixture = nullptr;

// The client is made outside the timed loop, so its construction is not counted. The callback
// writes to locals of the iteration by reference, which holds because the iteration cannot end
// before done is set.
void serverPage(benchmark::State &state, server::CatalogueServer *server)
{
    CatalogueClient client(server->baseUrl());
    qint64 records = 0;
    for (auto _ : state) {
        ListState list;
        bool done = false;
        client.fetch(QStringLiteral("tarn"), QStringLiteral("RC"), std::nullopt, 1,
                     [&](const Result<AppListPtr> &r) {
                         if (!r.ok())
                             qFatal("load failed: %s", qPrintable(r.error()));
                         list.apply(*r.value());
                         done = true;
                     });
        // The result arrives through this thread's event loop, so the wait has to run it;
        // WaitForMoreEvents sleeps between events instead of spinning.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        records += qint64(list.list.size());
        benchmark::DoNotOptimize(list.list.data());
    }
    state.SetItemsProcessed(records);
}

void BM_ServerPageOf10(benchmark::State &state)
{
    serverPage(state, fixture->pagesOf10.get());
}

void BM_ServerPageOf1000(benchmark::State &state)
{
    serverPage(state, fixture->pagesOf1000.get());
}

void BM_MockPageOf10(benchmark::State &state)
{
    qint64 records = 0;
    for (auto _ : state) {
        ListState list;
        list.apply(*mockPage(QStringLiteral("tarn"), QStringLiteral("RC")));
        records += qint64(list.list.size());
        benchmark::DoNotOptimize(list.list.data());
    }
    state.SetItemsProcessed(records);
}

// The body of the page of 1,000 records as the server sends it.
QByteArray pageOf1000Body()
{
    QNetworkAccessManager network;
    QUrl url = fixture->pagesOf1000->baseUrl();
    url.setPath(QStringLiteral("/catalogue"));
    url.setQuery(QStringLiteral("tab=tarn&env=RC&page=1"));
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QByteArray body = reply->readAll();
    // The reply goes before the manager that made it, which is destroyed on return.
    delete reply;
    return body;
}

// The parser alone, on the body of a page of 1,000 records as the server sends it.
void BM_ParsePageOf1000(benchmark::State &state)
{
    const QByteArray body = pageOf1000Body();
    for (auto _ : state) {
        auto page = parsePage(body);
        if (!page.ok() || page.value()->list.size() != size_t(kBuilds))
            qFatal("parse failed");
        benchmark::DoNotOptimize(page.value().get());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}

// Heap held per record by parsed pages of 1,000 server records that a list keeps: the
// records, their texts (the short repeated ones shared) and the list's handles. Body and JSON
// document are gone by then, as in the program.
void BM_HeapPerParsedRecord(benchmark::State &state)
{
    constexpr int kPages = 20;
    const QByteArray body = pageOf1000Body();
    (void)parsePage(body); // the shared texts of the first page are there for every later one
    // Each iteration overwrites this, so the counter reports the last one.
    double perRecord = 0;
    for (auto _ : state) {
        ListState list;
        const size_t before = mallinfo2().uordblks;
        // Room for all 20,000 handles is taken at once, so the vector never regrows and leaves no
        // freed buffers among the records.
        list.list.reserve(size_t(kPages) * kBuilds);
        for (int i = 0; i < kPages; ++i) {
            auto page = parsePage(body);
            if (!page.ok() || page.value()->list.size() != size_t(kBuilds))
                qFatal("parse failed");
            list.apply(*page.value());
        }
        const size_t after = mallinfo2().uordblks;
        // For example, 10,000,000 bytes more in use over 20,000 records gives 500 bytes per
        // record.
        perRecord = double(after - before) / double(list.list.size());
        benchmark::DoNotOptimize(list.list.data());
    }
    state.counters["bytes_per_record"] = perRecord;
}

} // namespace

BENCHMARK(BM_HeapPerParsedRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MockPageOf10)->Unit(benchmark::kMicrosecond);
// Real time, because CPU time would miss the periods in which the thread sleeps waiting for the
// reply.
BENCHMARK(BM_ServerPageOf10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerPageOf1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParsePageOf1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Created after the application object, which its servers' networking needs, and destroyed
    // before it. The benchmarks are registered before main, so they look the fixture up through
    // the pointer only when they run.
    Fixture f;
    fixture = &f;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
