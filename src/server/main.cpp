#include "catalogueServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
void out(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvo_catalogue_server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a folder of builds as an Orvo Store catalogue, with their packages."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("Folder of builds (*.build.json and packages)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Address to answer on (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (default 8080, 0: any)."),
                                  QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption pageSize(QStringLiteral("page-size"),
                                      QStringLiteral("Builds per page (default 10)."),
                                      QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Base of the package links, when clients reach the server under another "
                       "address (default http://<bind>:<port>/; bound to every address, this "
                       "machine's first address)."),
        QStringLiteral("url"));
    const orvo::server::ServerConfig defaults;
    const auto limit = [](const char *name, const char *text, int value) {
        return QCommandLineOption(QLatin1String(name), QLatin1String(text), QStringLiteral("n"),
                                  QString::number(value));
    };
    const QCommandLineOption maxConnections =
        limit("max-connections", "Open connections in all; more are refused (default 256).",
              defaults.maxConnections);
    const QCommandLineOption maxPerClient =
        limit("max-per-client", "Open connections from one client address (default 16).",
              defaults.maxPerClient);
    const QCommandLineOption headTimeout =
        limit("head-timeout",
              "Seconds a client has to send a whole request head, however slowly it sends (default "
              "10).",
              defaults.headTimeoutMs / 1000);
    const QCommandLineOption idleTimeout =
        limit("idle-timeout",
              "Seconds without a byte received or sent before a connection is "
              "closed (default 30).",
              defaults.idleTimeoutS);
    const QCommandLineOption maxHead = limit(
        "max-head", "Bytes of a request head (request line and header fields; default 16384).",
        defaults.maxHeadBytes);
    parser.addOptions({root, bind, port, pageSize, publicUrl, maxConnections, maxPerClient,
                       headTimeout, idleTimeout, maxHead});
    parser.process(app);

    orvo::server::ServerConfig config;
    if (!parser.isSet(root)) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --root FOLDER is required"));
        return 2;
    }
    config.root = parser.value(root);
    if (!config.bind.setAddress(parser.value(bind))) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --bind needs an IP address, not \"%1\"")
                        .arg(parser.value(bind)));
        return 2;
    }
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --port needs a number up to 65535"));
        return 2;
    }
    config.port = quint16(portNumber);
    config.pageSize = parser.value(pageSize).toInt(&ok);
    if (!ok) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --page-size needs a number"));
        return 2;
    }
    const auto number = [&](const QCommandLineOption &option, int max, int *value) {
        bool valid = false;
        const int n = parser.value(option).toInt(&valid);
        if (!valid || n < 1 || n > max) {
            out(stderr, QStringLiteral("orvo_catalogue_server: --%1 needs a number from 1 to %2")
                            .arg(option.names().constFirst())
                            .arg(max));
            return false;
        }
        *value = n;
        return true;
    };
    int headSeconds = 0;
    if (!number(maxConnections, 1'000'000, &config.maxConnections) ||
        !number(maxPerClient, 1'000'000, &config.maxPerClient) ||
        !number(headTimeout, 3600, &headSeconds) ||
        !number(idleTimeout, 86400, &config.idleTimeoutS) ||
        !number(maxHead, 1024 * 1024, &config.maxHeadBytes))
        return 2;
    config.headTimeoutMs = headSeconds * 1000;
    if (parser.isSet(publicUrl)) {
        config.publicUrl = QUrl(parser.value(publicUrl), QUrl::StrictMode);
        const QString scheme = config.publicUrl.scheme();
        if (!config.publicUrl.isValid() || config.publicUrl.host().isEmpty() ||
            (scheme != u"http" && scheme != u"https")) {
            out(stderr,
                QStringLiteral("orvo_catalogue_server: --public-url needs an http or https URL"));
            return 2;
        }
    }

    // As many connections as the system lets this process hold; a client that leaves while
    // a package is sent must not end the process.
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::signal(SIGPIPE, SIG_IGN);
    config.sigpipeIgnored = true;

    orvo::server::CatalogueServer server(config);
    QString error;
    const bool started = server.start(&error);
    for (const QString &problem : server.problems())
        out(stderr, QStringLiteral("skipped %1").arg(problem));
    if (!started) {
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
        return 1;
    }
    for (const QString &note : server.notes())
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(note));
    const QString advertised = server.publicUrl().toString();
    // Warnings come before the "Serving" line, which tells a supervisor the start is done.
    if (orvo::server::isLoopbackUrl(server.publicUrl()))
        out(stderr, QStringLiteral("warning: phones cannot reach %1 (this machine only); use "
                                   "--bind or --public-url")
                        .arg(advertised));
    out(stdout, QStringLiteral("Serving %1 builds from %2 on %3")
                    .arg(server.folder().builds().size())
                    .arg(server.folder().root(), advertised));
    if (server.publicUrlChosen() && advertised != server.baseUrl().toString())
        out(stdout, QStringLiteral("Links point to %1, chosen from this machine's addresses "
                                   "(--public-url sets another)")
                        .arg(advertised));
    return app.exec();
}
