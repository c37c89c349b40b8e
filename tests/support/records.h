#pragma once

#include "util/args.h"

#include <QString>

// The one builder of build records for tests, and the texts QCOMPARE prints for records.

namespace orvo {

// Field by field, so that QCOMPARE(record, expected) shows both records when they differ.
char *toString(const AppArguments &record);
char *toString(const AppRecord &record);

namespace test {

// A build record as a catalogue sends it: the product-line key as tab, package type and
// bundle id, the environment as env and package name, every other field filled. Setters
// override one field each; bare() starts from a record with nothing but its id.
class Record
{
public:
    explicit Record(const QString &key = QStringLiteral("tarn"),
                    const QString &env = QStringLiteral("RC"));
    static Record bare(qint64 id = 0);

    Record &id(qint64 value)
    {
        m.id = value;
        return *this;
    }
    Record &tab(const OptText &value) { return set(&AppArguments::tab, value); }
    Record &env(const OptText &value) { return set(&AppArguments::env, value); }
    Record &packageName(const OptText &value) { return set(&AppArguments::packageName, value); }
    Record &downloadUrl(const OptText &value) { return set(&AppArguments::downloadUrl, value); }
    Record &updateInfo(const OptText &value) { return set(&AppArguments::updateInfo, value); }
    Record &createTime(const OptText &value) { return set(&AppArguments::createTime, value); }
    Record &bundleIdentifier(const OptText &value)
    {
        return set(&AppArguments::bundleIdentifier, value);
    }
    Record &buildName(const OptText &value) { return set(&AppArguments::buildName, value); }
    Record &packageType(const OptText &value) { return set(&AppArguments::packageType, value); }
    Record &version(const OptText &value) { return set(&AppArguments::version, value); }
    Record &groupName(const OptText &value) { return set(&AppArguments::groupName, value); }

    const AppArguments &value() const { return m; }
    AppArgumentsPtr ptr() const { return std::make_shared<const AppArguments>(m); }
    operator AppArgumentsPtr() const { return ptr(); }
    AppRecord record() const { return AppRecord(ptr()); }

private:
    Record &set(OptText AppArguments::*field, const OptText &value)
    {
        m.*field = value;
        return *this;
    }
    AppArguments m;
};

// The card tests' shorthand: a record with these notes and this version.
inline AppArgumentsPtr makeRecord(const QString &key, const QString &env,
                                  const QString &updateInfo = QStringLiteral("修复若干问题"),
                                  const QString &version = QStringLiteral("6.12.0"))
{
    return Record(key, env).updateInfo(updateInfo).version(version);
}

} // namespace test
} // namespace orvo
