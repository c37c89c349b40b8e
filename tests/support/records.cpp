/*
 * Turns records into text for QtTest's failure messages and fills the sample record tests start
 * from. The AppRecord text wraps the AppArguments one, and both return heap strings that the
 * caller frees with delete[].
 */
#include "support/records.h"

#include <QStringList>
#include <QTest>

namespace orvo {

namespace {
// Quotes keep an empty text, shown as "", apart from one that is not set at all.
QString shown(const OptText &text)
{
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("(absent)");
}
} // namespace

char *toString(const AppArguments &r)
{
    // A field left out here would let two differing records print alike.
    const QStringList fields{
        QStringLiteral("id=%1").arg(r.id),
        QStringLiteral("tab=") + shown(r.tab),
        QStringLiteral("env=") + shown(r.env),
        QStringLiteral("packageName=") + shown(r.packageName),
        QStringLiteral("downloadUrl=") + shown(r.downloadUrl),
        QStringLiteral("updateInfo=") + shown(r.updateInfo),
        QStringLiteral("createTime=") + shown(r.createTime),
        QStringLiteral("bundleIdentifier=") + shown(r.bundleIdentifier),
        QStringLiteral("buildName=") + shown(r.buildName),
        QStringLiteral("packageType=") + shown(r.packageType),
        QStringLiteral("version=") + shown(r.version),
        QStringLiteral("groupName=") + shown(r.groupName),
    };
    return QTest::toString(QStringLiteral("AppArguments{") + fields.join(QStringLiteral(", ")) +
                           QLatin1Char('}'));
}

char *toString(const AppRecord &record)
{
    // AppRecord compares by identity: the address tells two equal-looking records apart.
    if (!record.valid())
        return qstrdup("AppRecord(null)");
    // Picks the AppArguments overload, so this is no recursion; its string is ours to free once
    // copied into text.
    char *fields = toString(*record.record());
    const QByteArray text = QByteArray("AppRecord(") +
                            QByteArray::number(quintptr(record.record().get()), 16) + ": " +
                            fields + ')';
    delete[] fields;
    return qstrdup(text.constData());
}

namespace test {

// The key lands in three fields and env in two, so a test that must tell tab from packageType has
// to override one of them.
Record::Record(const QString &key, const QString &env)
{
    m.id = 1;
    m.tab = key;
    m.env = env;
    m.packageName = env;
    m.downloadUrl = QStringLiteral("http://files.example/event/tarn_pcbanner.apk");
    m.updateInfo = QStringLiteral("修复若干问题");
    m.createTime = QStringLiteral("2019-08-02 14:43:12");
    m.bundleIdentifier = key;
    m.buildName = QStringLiteral("build");
    m.packageType = key;
    m.version = QStringLiteral("6.12.0");
    m.groupName = QStringLiteral("group");
}

Record Record::bare(qint64 id)
{
    // The default constructor has already filled the sample values, so the whole struct is
    // replaced before the id is set.
    Record r;
    r.m = AppArguments{};
    r.m.id = id;
    return r;
}

} // namespace test
} // namespace orvo
