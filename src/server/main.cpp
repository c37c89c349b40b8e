/*
 * Starts the catalogue server, or runs one maintenance command on its index and exits. main looks
 * at the first argument: "token" and "prune" go to command(), and other command lines are parsed
 * as serving options. Both paths first merge the config file into the arguments, so that one
 * parser sees a single list, and they share the option builders, readDatabase and readRetention.
 * main checks the options into a ServerConfig before it builds the server, then prints its
 * messages and enters the event loop. Both functions return 2 for bad options or usage and 1 when
 * the work itself fails.
 */
#include "catalogueServer.h"
#include "configFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
// Writes one line in the local 8-bit encoding and flushes it at once. Without the flush, a line
// sent to a pipe or a log file could stay in the buffer while the event loop runs.
void out(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}
// Built by a function so that main and command() accept the same option with the same help text;
// the other option builders here serve the same end.
QCommandLineOption rootOption()
{
    return {QStringLiteral("root"), QStringLiteral("Folder of builds (*.build.json and packages)."),
            QStringLiteral("folder")};
}
QCommandLineOption configOption()
{
    return {QStringLiteral("config"),
            QStringLiteral("Options from this file, one \"name = value\" a line; the command "
                           "line wins (default %1, when it exists).")
                .arg(orvo::server::defaultConfigPath()),
            QStringLiteral("file")};
}
// Flattens the options to their names, every alias included, in the form withConfigFile takes to
// know which entries of the file belong to this run.
QStringList namesOf(const QList<QCommandLineOption> &options)
{
    QStringList names;
    for (const QCommandLineOption &option : options)
        names << option.names();
    return names;
}
QCommandLineOption indexOption()
{
    // No default value is set here, only named in the help. readDatabase takes an empty value as
    // "not given", so a default would make every use of --database look like a clash with --index.
    return {QStringLiteral("index"),
            QStringLiteral("The index of builds and tokens (default FOLDER/.orvo/index.sqlite)."),
            QStringLiteral("file")};
}
QCommandLineOption databaseOption()
{
    return {QStringLiteral("database"),
            QStringLiteral("The index in a PostgreSQL database, by its URL "
                           "(postgresql://[user@]host[:port]/db[?...]), so that several servers "
                           "serve one catalogue from one folder; a password belongs in "
                           "~/.pgpass or PGPASSFILE, not here. Another value is a SQLite file, "
                           "as --index."),
            QStringLiteral("url")};
}
// Where the index is: --database (PostgreSQL, or a SQLite file) or --index; not both.
bool readDatabase(const QCommandLineParser &parser, QString *index, QString *database)
{
    // value() gives an empty string for an option that is absent, so one test covers both an
    // option left out and one given with an empty value.
    const QString url = parser.value(QStringLiteral("database"));
    if (!url.isEmpty() && !parser.value(QStringLiteral("index")).isEmpty()) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --index and --database name the "
                                   "same thing: give one"));
        return false;
    }
    *index = parser.value(QStringLiteral("index"));
    // Exactly one of the two outputs gets the value of --database: a PostgreSQL URL goes to
    // *database, while any other non-empty value replaces *index and is then treated just like
    // --index.
    if (orvo::server::isPgDatabase(url))
        *database = url;
    else if (!url.isEmpty())
        *index = url;
    return true;
}
QList<QCommandLineOption> retentionOptions()
{
    // Each of these has the default "0", so that readRetention can parse a number even when the
    // option is absent; 0 turns that rule off.
    return {
        {QStringLiteral("keep-last"),
         QStringLiteral("Keep the newest N builds of each product line and environment (default "
                        "0: all)."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("max-age-days"),
         QStringLiteral("Remove builds older than this many days (default 0: none)."),
         QStringLiteral("days"), QStringLiteral("0")},
        {QStringLiteral("min-free-mb"),
         QStringLiteral("Remove the oldest builds while the disk has less free (default 0)."),
         QStringLiteral("MiB"), QStringLiteral("0")},
    };
}

// Fills the rule in the units the store works with and reports one message for all three options.
// The rule is already written to when it returns false, so a caller must not use it then.
bool readRetention(const QCommandLineParser &parser, orvo::server::Retention *rule)
{
    bool ok1 = false, ok2 = false, ok3 = false;
    rule->keepLast = parser.value(QStringLiteral("keep-last")).toInt(&ok1);
    // Days become seconds and MiB become bytes: --max-age-days 30 gives 30 * 86400 = 2592000, and
    // --min-free-mb 500 gives 500 * 1048576 = 524288000.
    rule->maxAgeS = parser.value(QStringLiteral("max-age-days")).toLongLong(&ok2) * 86400;
    rule->minFreeBytes = parser.value(QStringLiteral("min-free-mb")).toLongLong(&ok3) * 1024 * 1024;
    // The ok flags are needed beside the range checks because a failed conversion yields 0, which
    // would otherwise pass as a valid "rule off".
    if (!ok1 || !ok2 || !ok3 || rule->keepLast < 0 || rule->maxAgeS < 0 || rule->minFreeBytes < 0) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --keep-last, --max-age-days and "
                                   "--min-free-mb need whole numbers from 0"));
        return false;
    }
    return true;
}

// orvo_catalogue_server token add|list|revoke, prune: on the index, without serving.
int command(QCoreApplication &app, const QString &name)
{
    // This parser is separate from the one in main, so a serving option such as --port on the
    // command line is an error here instead of being silently accepted.
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption root = rootOption();
    const QCommandLineOption index = indexOption();
    const QCommandLineOption database = databaseOption();
    parser.addOption(root);
    parser.addOption(index);
    parser.addOption(database);
    parser.addOption(configOption());
    // These options are declared for both commands but added to the parser only for the one that
    // has them. They must be read only in that command's branch, since a parser knows nothing of
    // an option that was not added.
    const QCommandLineOption tab(QStringLiteral("tab"),
                                 QStringLiteral("Product lines the token may change, by commas."),
                                 QStringLiteral("tabs"));
    const QCommandLineOption tokenName(
        QStringLiteral("name"), QStringLiteral("A name for the token."), QStringLiteral("name"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Only list what would be removed."));
    if (name == u"token") {
        parser.setApplicationDescription(
            QStringLiteral("token add --tab tarn[,mirel] [--name NAME] | token list | token revoke "
                           "ID-OR-NAME"));
        parser.addOptions({tab, tokenName});
    } else {
        parser.setApplicationDescription(
            QStringLiteral("prune [--dry-run]: removes (or lists) what retention would remove."));
        parser.addOption(dryRun);
        parser.addOptions(retentionOptions());
    }
    // This only describes the word in the help text; the parser does not check that it is there.
    parser.addPositionalArgument(QStringLiteral("command"), name);
    // The file holds the serving options too: a command takes only the ones it has.
    QString configError;
    // token leaves the retention options out, so they are not taken from a shared config file;
    // prune needs them, as they are its rules.
    const QStringList takes = namesOf({root, index, database}) +
                              (name == u"prune" ? namesOf(retentionOptions()) : QStringList());
    const auto arguments = orvo::server::withConfigFile(
        app.arguments(), takes, false, orvo::server::defaultConfigPath(), &configError);
    if (!arguments) {
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(configError));
        return 2;
    }
    // process() ends the program itself on --help (status 0) and on an unknown option or a missing
    // value (status 1), so the code below runs only with arguments that parsed.
    parser.process(*arguments);
    // Drops the command's own name: "token revoke 3" has the positional arguments token, revoke, 3
    // and leaves revoke, 3 in words.
    const QStringList words = parser.positionalArguments().mid(1);
    // The config file is already merged in, so a root given there counts as set too.
    if (!parser.isSet(root)) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --root FOLDER is required"));
        return 2;
    }
    orvo::server::BuildStore store;
    orvo::server::BuildStore::Options options;
    options.root = parser.value(root);
    if (!readDatabase(parser, &options.index, &options.database))
        return 2;
    QString error;
    if (name == u"prune") {
        // The retention rules must be in the options before the store is opened, since prune() is
        // handed only the dry-run flag.
        if (!readRetention(parser, &options.retention))
            return 2;
        QStringList problems;
        if (!store.open(options, &problems, &error)) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
            return 1;
        }
        // The same call serves both modes and returns the builds concerned, so a dry run lists
        // what the store picked by its own rules. No value means failure; an empty list means
        // nothing was due and prints nothing.
        const auto gone = store.prune(parser.isSet(dryRun), &error);
        if (!gone) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
            return 1;
        }
        // The four texts go into one arg() call, which fills all their places in a single pass.
        // With chained calls, a "%5" inside a build name would be taken for the next place.
        for (const auto &build : *gone)
            out(stdout, QStringLiteral("%1 %2 %3 %4 %5 %6")
                            .arg(parser.isSet(dryRun) ? QStringLiteral("would remove")
                                                      : QStringLiteral("removed"))
                            .arg(build.id)
                            .arg(build.tab, build.env, build.buildName, build.createTime));
        return 0;
    }
    // Token commands need the index alone, so they use openIndex and not the full open() that
    // prune goes through.
    if (!store.openIndex(options, &error)) {
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
        return 1;
    }
    auto &builds = store.index();
    // value(0) gives an empty string when no word follows "token", which matches no verb and ends
    // at the usage message. The size checks on each verb send surplus words there as well.
    const QString verb = words.value(0);
    if (verb == u"add" && words.size() == 1) {
        orvo::server::Token token;
        // Empty parts are skipped, so "tarn,,mirel" gives two product lines and "," gives none,
        // which is refused just below: a token without a product line is never stored.
        token.tabs = parser.value(tab).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (token.tabs.isEmpty()) {
            out(stderr, QStringLiteral("orvo_catalogue_server: token add needs --tab"));
            return 2;
        }
        token.name = parser.value(tokenName);
        token.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        // The array may start uninitialised because fillRange overwrites all of it: 8 values of 4
        // bytes are exactly 32 bytes. A change of the size must change both numbers together.
        QByteArray secret(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
        // The URL alphabet without padding keeps the token to letters, digits, "-" and "_". 32
        // bytes make 43 such characters, so with the prefix a token is 48 characters long.
        const QByteArray text = "orvo_" + secret.toBase64(QByteArray::Base64UrlEncoding |
                                                          QByteArray::OmitTrailingEquals);
        // The hash covers the whole text, "orvo_" included, so a token presented later must be
        // hashed with its prefix to match. The token is printed only after it is stored, so a
        // failure never hands out one that the index does not know.
        const auto id = builds.addToken(
            token, QCryptographicHash::hash(text, QCryptographicHash::Sha256), &error);
        if (!id) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
            return 1;
        }
        // Shown this once: only its hash is kept.
        out(stdout, QString::fromLatin1(text));
        // Goes to stderr, so that stdout carries the token alone and a script can capture it
        // directly.
        out(stderr, QStringLiteral("token %1 for %2 (keep it now: it is not shown again)")
                        .arg(*id)
                        .arg(token.tabs.join(QLatin1Char(','))));
        return 0;
    }
    if (verb == u"list" && words.size() == 1) {
        const auto tokens = builds.tokens(&error);
        if (!tokens) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
            return 1;
        }
        // Tab-separated fields, one token a line: ID, name, product lines, time of creation. The
        // stored hash is not among them.
        for (const auto &token : *tokens)
            out(stdout, QStringLiteral("%1\t%2\t%3\t%4")
                            .arg(token.id)
                            .arg(token.name, token.tabs.join(QLatin1Char(',')), token.createdAt));
        return 0;
    }
    if (verb == u"revoke" && words.size() == 2) {
        const auto tokens = builds.tokens(&error);
        if (!tokens) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
            return 1;
        }
        for (const auto &token : *tokens) {
            // Compares the word with the ID as decimal text and with the name. The first match in
            // list order is revoked and ends the loop, so one call revokes one token even if
            // several share the name.
            if (QString::number(token.id) == words[1] || token.name == words[1]) {
                if (!builds.revokeToken(token.id, &error)) {
                    out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(error));
                    return 1;
                }
                out(stdout, QStringLiteral("revoked token %1").arg(token.id));
                return 0;
            }
        }
        out(stderr, QStringLiteral("orvo_catalogue_server: no token \"%1\"").arg(words[1]));
        return 1;
    }
    out(stderr, QStringLiteral("usage: orvo_catalogue_server token add --root FOLDER --tab "
                               "tarn[,mirel] [--name NAME] | token list --root FOLDER | token "
                               "revoke --root FOLDER ID-OR-NAME"));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvo_catalogue_server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVO_VERSION));
    // Only the first argument is looked at: the command word has to come before any option, or the
    // line is parsed as a request to serve.
    if (argc > 1 && (qstrcmp(argv[1], "token") == 0 || qstrcmp(argv[1], "prune") == 0))
        return command(app, QString::fromLatin1(argv[1]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a folder of builds as an Orvo Store catalogue, with their packages."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption root = rootOption();
    const QCommandLineOption index = indexOption();
    const QCommandLineOption database = databaseOption();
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
    // A default-built config supplies the default values below, so the options and ServerConfig
    // cannot drift apart. The numbers in the help texts are written by hand and must be kept in
    // step.
    const orvo::server::ServerConfig defaults;
    // Makes an option that takes a number, with its default as text. An absent option therefore
    // goes through the same parsing and range check as a given one.
    const auto limit = [](const char *name, const char *text, int value) {
        return QCommandLineOption(QLatin1String(name), QLatin1String(text), QStringLiteral("n"),
                                  QString::number(value));
    };
    const QCommandLineOption maxConnections =
        limit("max-connections", "Open connections in all; more are refused (default 4096).",
              defaults.maxConnections);
    const QCommandLineOption maxPerClient =
        limit("max-per-client", "Open connections from one client address (default 16).",
              defaults.maxPerClient);
    // The option is in seconds but the config holds milliseconds, hence the division here and the
    // multiplication by 1000 once the value is read.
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
    const QCommandLineOption maxUpload(
        QStringLiteral("max-upload"),
        QStringLiteral("Largest package an upload may carry, in MiB (default 4096)."),
        QStringLiteral("MiB"), QStringLiteral("4096"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("Serve HTTPS with this certificate (PEM)."),
                                     QStringLiteral("file"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The certificate's private key (PEM)."),
                                    QStringLiteral("file"));
    const QCommandLineOption tlsPriority(
        QStringLiteral("tls-priority"),
        QStringLiteral("GnuTLS priority string for HTTPS (default: TLS 1.2 and 1.3, "
                       "forward-secret AEAD suites, the server's order)."),
        QStringLiteral("string"), QLatin1String(orvo::server::ServerConfig::kDefaultTlsPriority));
    const QCommandLineOption webhook(
        QStringLiteral("webhook"),
        QStringLiteral("Announce each upload of product line TAB (* for every one) with a POST to "
                       "URL: the JSON event, or the template FILE filled in (FILE.json as "
                       "JSON, else plain text). Repeatable; in the config file one a line."),
        QStringLiteral("TAB=URL [template=FILE]"));
    const QCommandLineOption webhookTimeout =
        limit("webhook-timeout",
              "Seconds a webhook call may take, connecting included (default 15); a server that "
              "dies while calling leaves its calls to the others after 4 times this.",
              15);
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A proxy (nginx) in front of this server, or a network of them: its "
                       "connections are not counted as one client, each request counts for the "
                       "client address in its X-Forwarded-For (the last one). Repeatable; in "
                       "the config file one a line."),
        QStringLiteral("ADDR[/BITS]"));
    const QCommandLineOption maxUploads =
        limit("max-uploads",
              "Uploads at once (default 8); more get 503 with Retry-After before their body is "
              "read. A quarter of --max-connections always stays for reads.",
              defaults.maxUploads);
    const QCommandLineOption uploadMinRate =
        limit("upload-min-rate",
              "Least rate of an upload in KiB/s, averaged over 30 s (default 64); a slower one "
              "is cut with 408.",
              int(defaults.uploadMinRate / 1024));
    const QCommandLineOption uploadTimeout =
        limit("upload-timeout", "Seconds an upload may take in all (default 3600).",
              defaults.uploadTimeoutS);
    // This list feeds both the parser and the names allowed in the config file, so a new serving
    // option has to be added here to work in either place. --config is added separately and is
    // therefore not a name the file may use.
    const QList<QCommandLineOption> options = {
        root,         index,         database,      bind,          port,
        pageSize,     publicUrl,     maxConnections, maxPerClient, headTimeout,
        idleTimeout,  maxHead,       maxUpload,     tlsCert,       tlsKey,
        webhook,      webhookTimeout, trustedProxy, maxUploads,    uploadMinRate,
        uploadTimeout, tlsPriority};
    parser.addOptions(options);
    parser.addOptions(retentionOptions());
    parser.addOption(configOption());
    // Every serving option may come from the config file; a name it does not know is a typo.
    QString configError;
    // The last argument names the options that may be given more than once; main later reads just
    // these two with values() instead of value().
    const auto arguments = orvo::server::withConfigFile(
        app.arguments(), namesOf(options) + namesOf(retentionOptions()), true,
        orvo::server::defaultConfigPath(), &configError, webhook.names() + trustedProxy.names());
    if (!arguments) {
        out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(configError));
        return 2;
    }
    parser.process(*arguments);

    orvo::server::ServerConfig config;
    if (!parser.isSet(root)) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --root FOLDER is required"));
        return 2;
    }
    config.root = parser.value(root);
    if (!readDatabase(parser, &config.index, &config.database))
        return 2;
    if (!readRetention(parser, &config.retention))
        return 2;
    bool uploadOk = false;
    const qint64 uploadMiB = parser.value(maxUpload).toLongLong(&uploadOk);
    // The upper bound of 1048576 MiB is 1 TiB, which keeps the product below within 64 bits. The
    // default 4096 becomes 4294967296 bytes, already too large for a 32-bit integer.
    if (!uploadOk || uploadMiB < 1 || uploadMiB > 1024 * 1024) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --max-upload needs a number of MiB "
                                   "from 1"));
        return 2;
    }
    config.maxUpload = uploadMiB * 1024 * 1024;
    // The two flags differ only when exactly one of the options is given; both give HTTPS, and
    // neither leaves the two config fields as they were.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --tls-cert and --tls-key go together"));
        return 2;
    }
    // Each pair ties an option to the config field its file's contents go into; the pointers let
    // one loop body fill both fields.
    for (const auto &[option, slot] :
         {std::pair{&tlsCert, &config.tlsCert}, std::pair{&tlsKey, &config.tlsKey}}) {
        if (!parser.isSet(*option))
            continue;
        QFile file(parser.value(*option));
        // Reads at most 1 MiB, and only once the file is open. An empty file is reported like one
        // that cannot be read, so a set option never leaves its field empty.
        if (!file.open(QIODevice::ReadOnly) || (*slot = file.read(1024 * 1024)).isEmpty()) {
            out(stderr,
                QStringLiteral("orvo_catalogue_server: cannot read %1").arg(parser.value(*option)));
            return 2;
        }
    }
    config.tlsPriority = parser.value(tlsPriority).toUtf8();
    if (!config.bind.setAddress(parser.value(bind))) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --bind needs an IP address, not \"%1\"")
                        .arg(parser.value(bind)));
        return 2;
    }
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    // The range is checked before the value is narrowed to 16 bits, where 70000 would silently
    // become 4464. 0 passes, for a port the system picks.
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
    // Reads an option as a whole number from 1 to max. On failure it prints the message, names the
    // option by its first name and leaves *value untouched.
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
    // The chain stops at the first bad option, so only one message is printed. The limit of 3600
    // on headSeconds also keeps its later conversion to milliseconds well inside an int.
    if (!number(maxConnections, 1'000'000, &config.maxConnections) ||
        !number(maxPerClient, 1'000'000, &config.maxPerClient) ||
        !number(headTimeout, 3600, &headSeconds) ||
        !number(idleTimeout, 86400, &config.idleTimeoutS) ||
        !number(maxHead, 1024 * 1024, &config.maxHeadBytes) ||
        !number(maxUploads, 10'000, &config.maxUploads) ||
        !number(uploadTimeout, 7 * 86400, &config.uploadTimeoutS))
        return 2;
    // Checked apart from number() because 0 is allowed here and means no least rate. KiB become
    // bytes: 64 gives 65536 bytes a second.
    bool rateOk = false;
    const qint64 rate = parser.value(uploadMinRate).toLongLong(&rateOk);
    if (!rateOk || rate < 0 || rate > 1024 * 1024) {
        out(stderr, QStringLiteral("orvo_catalogue_server: --upload-min-rate needs a number of "
                                   "KiB/s from 0 (0: none)"));
        return 2;
    }
    config.uploadMinRate = rate * 1024;
    for (const QString &value : parser.values(trustedProxy)) {
        QString problem;
        const auto subnet = orvo::server::parseSubnet(value, &problem);
        if (!subnet) {
            out(stderr, QStringLiteral("orvo_catalogue_server: --trusted-proxy %1").arg(problem));
            return 2;
        }
        config.trustedProxies.append(*subnet);
    }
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

    int webhookSeconds = 0;
    if (!number(webhookTimeout, 3600, &webhookSeconds))
        return 2;
    // All webhook times derive from the one option. The default 15 gives 15000 ms in total, 5000
    // ms to connect, 5 s of low speed and a lease of 60000 ms. With 3 it is 3000 ms, 3000 ms, 3 s
    // and 12000 ms, so the parts never exceed the total.
    config.webhookSending.totalTimeoutMs = qint64(webhookSeconds) * 1000;
    config.webhookSending.connectTimeoutMs = std::min<qint64>(5000, webhookSeconds * 1000);
    config.webhookSending.lowSpeedTimeS = std::min(5, webhookSeconds);
    config.webhookSending.leaseMs = 4 * config.webhookSending.totalTimeoutMs;
    for (const QString &value : parser.values(webhook)) {
        QString problem;
        auto target = orvo::server::parseWebhook(value, &problem);
        if (!target) {
            out(stderr, QStringLiteral("orvo_catalogue_server: %1").arg(problem));
            return 2;
        }
        config.webhooks.targets.push_back(std::move(*target));
    }

    // As many connections as the system lets this process hold; a client that leaves while
    // a package is sent must not end the process.
    rlimit files = {};
    // A process may raise its soft limit up to the hard one without privileges. The result is not
    // checked: if the call fails, the start goes on with the limit as it was.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // With the signal ignored, writing to a closed connection returns an error to the caller. The
    // flag records this in the config, so it has to be set before the server is built from it.
    std::signal(SIGPIPE, SIG_IGN);
    config.sigpipeIgnored = true;

    orvo::server::CatalogueServer server(config);
    QString error;
    const bool started = server.start(&error);
    // Printed before the result of start() is looked at, so the skipped items are shown even when
    // the start fails and may help to explain it.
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
    // The root and the URL go into one arg() call because either may contain a percent sign, as in
    // "%20", that a further call could take for a place to fill.
    out(stdout, QStringLiteral("Serving %1 builds from %2 on %3")
                    .arg(server.folder().builds().size())
                    .arg(server.folder().root(), advertised));
    // Says nothing when --public-url was given or when the chosen address is the one the server
    // answers on, since the links then hold no surprise.
    if (server.publicUrlChosen() && advertised != server.baseUrl().toString())
        out(stdout, QStringLiteral("Links point to %1, chosen from this machine's addresses "
                                   "(--public-url sets another)")
                        .arg(advertised));
    // The server works from this event loop, and it lives on main's stack, so it is destroyed only
    // after the loop has ended and before app goes.
    return app.exec();
}
