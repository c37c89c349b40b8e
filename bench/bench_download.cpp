// Downloads one large file from a loopback HTTP server with our download manager and with
// curl, alternately, several times in one run; prints throughput of both and the resident
// memory of this process during our downloads above its idle level. The resident size is
// sampled every 5 ms on a thread of its own while our download runs (the kernel's peak alone
// also counts what the allocator keeps from earlier work), and once more after the task ended.
//
//   bench_download [--size-mib N] [--runs N] [--read-buffer-kib N] [--trace FILE]
//   (defaults: 1024 MiB, 3 runs, the manager's own read buffer; --trace writes every sample
//   as "run,ms,KiB" lines)

#include "downloads/httpDownloadManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvo;

namespace {

// A plain blocking server on its own thread, so it costs the same for both clients and does
// not share our event loop.
class LoopbackServer
{
public:
    explicit LoopbackServer(qint64 size) : m_size(size), m_chunk(1024 * 1024, 'x')
    {
        m_chunk[0] = 'P';
        m_chunk[1] = 'K';
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/app.bin").arg(m_port); }

private:
    void run()
    {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray request;
            char buf[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Content-Length: " +
                                    QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n";
            bool ok = ::write(client, head.constData(), size_t(head.size())) == head.size();
            for (qint64 sent = 0; ok && sent < m_size;) {
                const size_t n = size_t(std::min<qint64>(m_chunk.size(), m_size - sent));
                const ssize_t w = ::write(client, m_chunk.constData(), n);
                ok = w > 0;
                sent += w;
            }
            ::close(client);
        }
    }

    qint64 m_size;
    QByteArray m_chunk;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

qint64 statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resident size in KiB from /proc/self/statm, without Qt (it runs on the sampler's thread).
qint64 residentKiB()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY);
    if (fd < 0)
        return -1;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long pages = 0, resident = 0;
    if (n <= 0 || std::sscanf(text, "%lld %lld", &pages, &resident) != 2)
        return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the resident size every 5 ms until stopped.
class RssSampler
{
public:
    struct Sample
    {
        qint64 ms;
        qint64 kib;
    };
    RssSampler()
    {
        m_thread = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!m_stop) {
                const auto now = std::chrono::steady_clock::now();
                m_samples.push_back(
                    {std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count(),
                     residentKiB()});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::vector<Sample> stop()
    {
        m_stop = true;
        m_thread.join();
        return std::move(m_samples);
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resets the process's peak resident size to its current size (Linux 4.0 and later).
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

struct Ours
{
    double seconds = 0;
    bool ok = false;
    qint64 idleKiB = 0;
    qint64 peakKiB = 0;    // the kernel's peak (VmHWM)
    qint64 sampledKiB = 0; // the highest sample
    qint64 afterKiB = 0;   // once the task has ended and the event loop has settled
    double cpu = 0;        // CPU seconds of the thread that runs the manager
    std::vector<RssSampler::Sample> samples;
};

Ours downloadOurs(HttpDownloadManager &manager, const QString &url, const QString &dir)
{
    Ours out;
    QEventLoop loop;
    QString id;
    manager.registerCallback([&](const QString &task, int status, int) {
        if (task == id && (status == 3 || status == 4 || status == 5)) {
            out.ok = status == 3;
            loop.quit();
        }
    });
    out.idleKiB = statusKiB("VmRSS:");
    resetPeak();
    RssSampler sampler;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer clock;
    clock.start();
    manager.enqueue(url, dir, QStringLiteral("app.bin"), false, false,
                    [&](const Result<std::optional<QString>> &r) { id = *r.value(); });
    loop.exec();
    out.seconds = clock.nsecsElapsed() / 1e9;
    out.cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    out.peakKiB = statusKiB("VmHWM:");
    out.samples = sampler.stop();
    for (const auto &sample : out.samples)
        out.sampledKiB = std::max(out.sampledKiB, sample.kib);
    QCoreApplication::processEvents(); // what the layer lets go of after the task
    out.afterKiB = statusKiB("VmRSS:");
    QFile::remove(QDir(dir).filePath(QStringLiteral("app.bin")));
    return out;
}

double downloadCurl(const QString &curl, const QString &url, const QString &dir, bool *ok,
                    double *cpu)
{
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const QString out = QDir(dir).filePath(QStringLiteral("curl.bin"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), out, url});
    *ok = process.waitForFinished(-1) && process.exitCode() == 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    QFile::remove(out);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int runs = 3;
    qint64 readBufferKiB = 0;
    QString tracePath;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib"))
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--read-buffer-kib"))
            readBufferKiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--trace"))
            tracePath = args[++i];
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 2;
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    LoopbackServer server(size);
    QTemporaryDir dir;
    HttpDownloadManager::Options options;
    if (readBufferKiB > 0)
        options.readBufferSize = readBufferKiB * 1024;
    HttpDownloadManager manager(options);

    // Warm up the network stack so that "idle" includes what any download needs once.
    {
        LoopbackServer small(1024 * 1024);
        downloadOurs(manager, small.url(), dir.path());
    }

    std::printf("download of %lld MiB from 127.0.0.1, %d runs, read buffer %lld KiB\n", sizeMiB,
                runs, options.readBufferSize / 1024);
    std::printf("run  ours MB/s  curl MB/s  idle MiB  sampled peak MiB  above idle MiB  "
                "VmHWM above idle MiB  after MiB  ours CPU s  curl CPU s\n");
    QFile trace(tracePath);
    if (!tracePath.isEmpty() && !trace.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(tracePath));
        return 2;
    }
    std::vector<double> oursRate, curlRate, oursCpu, curlCpus;
    qint64 worstAbove = 0;
    bool allOk = true;
    for (int run = 1; run <= runs; ++run) {
        const Ours ours = downloadOurs(manager, server.url(), dir.path());
        bool curlOk = false;
        double curlCpu = 0;
        const double curlSeconds = downloadCurl(curl, server.url(), dir.path(), &curlOk, &curlCpu);
        oursCpu.push_back(ours.cpu);
        curlCpus.push_back(curlCpu);
        allOk = allOk && ours.ok && curlOk;
        const double mb = size / 1e6;
        oursRate.push_back(mb / ours.seconds);
        curlRate.push_back(mb / curlSeconds);
        const qint64 above = std::max(ours.peakKiB, ours.sampledKiB) - ours.idleKiB;
        worstAbove = std::max(worstAbove, above);
        std::printf("%3d  %9.0f  %9.0f  %8.1f  %16.1f  %14.1f  %20.1f  %9.1f  %10.2f  %10.2f\n",
                    run, oursRate.back(), curlRate.back(), ours.idleKiB / 1024.0,
                    ours.sampledKiB / 1024.0, (ours.sampledKiB - ours.idleKiB) / 1024.0,
                    (ours.peakKiB - ours.idleKiB) / 1024.0, ours.afterKiB / 1024.0, ours.cpu,
                    curlCpu);
        std::fflush(stdout);
        for (const auto &sample : ours.samples) {
            if (!trace.isOpen())
                break;
            trace.write(QByteArray::number(run) + ',' + QByteArray::number(sample.ms) + ',' +
                        QByteArray::number(sample.kib) + '\n');
        }
    }
    const double ratio = median(oursRate) / median(curlRate);
    std::printf("median: ours %.0f MB/s, curl %.0f MB/s, ratio %.2f (target >= 0.90)\n",
                median(oursRate), median(curlRate), ratio);
    std::printf("median CPU: ours %.2f s, curl %.2f s\n", median(oursCpu), median(curlCpus));
    std::printf("worst peak above idle (sampled or VmHWM): %.1f MiB (target <= 32)\n",
                worstAbove / 1024.0);
    if (!allOk)
        std::printf("a download failed\n");
    return allOk && ratio >= 0.9 && worstAbove <= 32 * 1024 ? 0 : 1;
}
