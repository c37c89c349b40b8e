#include "catalogueServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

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
                       "address (default http://<bind>:<port>/)."),
        QStringLiteral("url"));
    parser.addOptions({root, bind, port, pageSize, publicUrl});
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
    if (parser.isSet(publicUrl)) {
        config.publicUrl = QUrl(parser.value(publicUrl), QUrl::StrictMode);
        if (!config.publicUrl.isValid() || config.publicUrl.isRelative()) {
            out(stderr,
                QStringLiteral("orvo_catalogue_server: --public-url needs an absolute URL"));
            return 2;
        }
    }

    orvo::server::CatalogueServer server(config);
    QString error;
    const bool started = server.start(&error);
    for (const QString &problem : server.problems())
        out(stderr, QStringLiteral("skipped %1").arg(problem));
    if (!started) {
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
        return 1;
    }
    out(stdout, QStringLiteral("Serving %1 builds from %2 on %3")
                    .arg(server.folder().builds().size())
                    .arg(server.folder().root(), server.baseUrl().toString()));
    return app.exec();
}
