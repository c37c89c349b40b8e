/*
 * Runs withConfigFile over small files in a temporary folder and checks the argument list it
 * returns, or the error text when it returns nothing. The call takes the arguments, the option
 * names accepted, whether any other name is an error, the default file's path and, optionally, the
 * names that may repeat. Where the meaning of the list matters more than its spelling, a
 * QCommandLineParser reads it, so the checks see the values a program would. The tests write their
 * text through write() to one path, so each call replaces what the last one left.
 */
#include "configFile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using orvo::server::withConfigFile;

// The server's config file: its options go before the command line's, so the command line
// wins; a name the server does not know is an error, and a command that takes only some of
// the options skips the others.
class TestServerConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("catalogue-server.conf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void commandLineWins()
    {
        const QString path = write("# comment\n  root = /srv/builds \nport=8080\n"
                                   "public-url =\n\nbind = 0.0.0.0\n");
        // No --config is given here, so the path passed as the default file is the one read. Its
        // text mixes a comment, a blank line, padded and unpadded equals signs and a name without
        // a value.
        QString error;
        const auto arguments = withConfigFile(
            {QStringLiteral("server"), QStringLiteral("--port"), QStringLiteral("9000")},
            {QStringLiteral("root"), QStringLiteral("port"), QStringLiteral("bind"),
             QStringLiteral("public-url")},
            true, path, &error);
        QVERIFY2(arguments, qPrintable(error));
        QCommandLineParser parser;
        const QCommandLineOption root(QStringLiteral("root"), {}, QStringLiteral("d"));
        const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("n"));
        const QCommandLineOption bind(QStringLiteral("bind"), {}, QStringLiteral("a"));
        const QCommandLineOption publicUrl(QStringLiteral("public-url"), {}, QStringLiteral("u"));
        parser.addOptions({root, port, bind, publicUrl});
        QVERIFY2(parser.parse(*arguments), qPrintable(parser.errorText()));
        QCOMPARE(parser.value(root), QStringLiteral("/srv/builds"));
        // The list holds the port twice, 8080 from the file and then 9000 from the command line.
        // QCommandLineParser::value returns the last one given, so the command line wins only
        // because the file's options come first.
        QCOMPARE(parser.value(port), QStringLiteral("9000"));
        QCOMPARE(parser.value(bind), QStringLiteral("0.0.0.0"));
        // "name =" is the default, as if the line were not there.
        QVERIFY(!parser.isSet(publicUrl));
    }

    void whichFile()
    {
        const QString path = write("port = 1\n");
        const QString missing = m_dir.filePath(QStringLiteral("none.conf"));
        const QStringList accepted{QStringLiteral("port")};
        QString error;
        // Without --config the default file counts only when it is there.
        QCOMPARE(*withConfigFile({QStringLiteral("s")}, accepted, true, missing, &error),
                 QStringList{QStringLiteral("s")});
        // The file's options go straight after the program name, ahead of what the caller typed,
        // and the --config argument itself stays in the list for the program's own parser.
        QCOMPARE(*withConfigFile({QStringLiteral("s"), QStringLiteral("--config=") + path},
                                 accepted, true, missing, &error),
                 (QStringList{QStringLiteral("s"), QStringLiteral("--port=1"),
                              QStringLiteral("--config=") + path}));
        // A file asked for by name must be there.
        QVERIFY(!withConfigFile({QStringLiteral("s"), QStringLiteral("--config"), missing},
                                accepted, true, path, &error));
        QVERIFY(error.contains(missing));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown name") << QByteArray("port = 1\nprot = 2\n") << ":2: no option";
        QTest::newRow("twice") << QByteArray("port = 1\n#x\nport = 2\n") << ":3: \"port\" is set";
        QTest::newRow("no equals") << QByteArray("port 1\n") << ":1: \"name = value\"";
        QTest::newRow("option of the file itself")
            << QByteArray("config = /etc/x\n") << ":1: no option";
        // One byte over the limit: 64 * 1024 + 1 = 65537. The text is a single long comment, so
        // nothing but its size can be refused.
        QTest::newRow("not a config file")
            << QByteArray(64 * 1024 + 1, '#') << "more than 65536 bytes";
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const QString path = write(text);
        QString got;
        QVERIFY(!withConfigFile({QStringLiteral("s")}, {QStringLiteral("port")}, true, path, &got));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    void repeatedOption()
    {
        // One webhook a line, in order; one given on the command line replaces them all.
        const QString path = write("webhook = tarn=http://a/\nport = 1\nwebhook = mirel=http://b/ "
                                   "template=/etc/orvo/chat.json\n");
        const QStringList accepted{QStringLiteral("webhook"), QStringLiteral("port")};
        const QStringList repeatable{QStringLiteral("webhook")};
        QString error;
        const auto fromFile =
            withConfigFile({QStringLiteral("s")}, accepted, true, path, &error, repeatable);
        QVERIFY2(fromFile, qPrintable(error));
        QCommandLineParser parser;
        const QCommandLineOption webhook(QStringLiteral("webhook"), {}, QStringLiteral("w"));
        const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("n"));
        parser.addOptions({webhook, port});
        QVERIFY(parser.parse(*fromFile));
        QCOMPARE(parser.values(webhook),
                 (QStringList{QStringLiteral("tarn=http://a/"),
                              QStringLiteral("mirel=http://b/ template=/etc/orvo/chat.json")}));
        // For a repeatable option, placing the file's values first would not be enough: values()
        // would return three entries. The file's webhooks have to be left out once the command
        // line has one, while its port is still used.
        const auto replaced = withConfigFile(
            {QStringLiteral("s"), QStringLiteral("--webhook"), QStringLiteral("tarn=http://c/")},
            accepted, true, path, &error, repeatable);
        QVERIFY2(replaced, qPrintable(error));
        QVERIFY(parser.parse(*replaced));
        QCOMPARE(parser.values(webhook), QStringList{QStringLiteral("tarn=http://c/")});
        QCOMPARE(parser.value(port), QStringLiteral("1"));
        // Other options stay once only.
        QVERIFY(!withConfigFile({QStringLiteral("s")}, accepted, true,
                                write("port = 1\nport = 2\n"), &error, repeatable));
    }

    void commandSkipsServingOptions()
    {
        // token add takes root and index; the file's port is for serving.
        const QString path = write("root = /srv/b\nport = 1\nprot = 2\n");
        QString error;
        const auto arguments =
            withConfigFile({QStringLiteral("s"), QStringLiteral("token"), QStringLiteral("list")},
                           {QStringLiteral("root")}, false, path, &error);
        QVERIFY2(arguments, qPrintable(error));
        // Neither port nor the misspelt prot is in the accepted list, and with false as the third
        // argument both are passed over without an error. The root lands before the command words.
        QCOMPARE(*arguments, (QStringList{QStringLiteral("s"), QStringLiteral("--root=/srv/b"),
                                          QStringLiteral("token"), QStringLiteral("list")}));
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_server_config.moc"
