/*
 * Merges the options of a config file into an argument list that is still to be parsed.
 * withConfigFile picks the file, turns its lines into "--name=value" words and puts those ahead of
 * the user's own words; with no file to read it returns the arguments unchanged. A failure gives
 * nullopt with the reason in `error`, which must point to a string.
 */
#include "configFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>

namespace orvo::server {

namespace {
// A config file is a few dozen lines; anything larger is not one.
constexpr qint64 maxConfigBytes = 64 * 1024;
} // namespace

QString defaultConfigPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(ORVO_CONFIG_FROM_BINDIR));
}

std::optional<QStringList> withConfigFile(const QStringList &arguments, const QStringList &accepted,
                                          bool strict, const QString &defaultPath, QString *error,
                                          const QStringList &repeatable)
{
    QString path;
    // Kept apart from `path`, so that "--config=" with nothing after it still counts as given and
    // does not fall back to the default file.
    bool given = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == u"--")
            break;
        if (word == u"--config") {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("--config needs a file");
                return std::nullopt;
            }
            // The loop goes on after a match, so the last --config wins.
            path = arguments[i + 1];
            given = true;
        } else if (word.startsWith(u"--config=")) {
            path = word.mid(9);
            given = true;
        }
    }
    if (!given) {
        // A missing default file is no error, while a missing file named by --config fails at the
        // open below.
        if (defaultPath.isEmpty() || !QFile::exists(defaultPath))
            return arguments;
        path = defaultPath;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the config file %1").arg(path);
        return std::nullopt;
    }
    // One byte over the limit is enough to tell: 65,536 bytes pass, 65,537 are refused, and the
    // rest of a huge file is never read.
    const QByteArray bytes = file.read(maxConfigBytes + 1);
    if (bytes.size() > maxConfigBytes) {
        *error = QStringLiteral("%1: more than %2 bytes, not a config file")
                     .arg(path)
                     .arg(maxConfigBytes);
        return std::nullopt;
    }
    QStringList options;
    QSet<QString> seen;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto where = [&] { return QStringLiteral("%1:%2: ").arg(path).arg(n + 1); };
        // The first '=' splits the line, so "a = b=c" sets a to "b=c".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            *error = where() + QStringLiteral("\"name = value\" expected");
            return std::nullopt;
        }
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (!accepted.contains(name)) {
            if (!strict)
                continue;
            *error = where() + QStringLiteral("no option \"%1\"").arg(name);
            return std::nullopt;
        }
        // "name =" leaves the option at its default, as a comment would.
        if (value.isEmpty())
            continue;
        if (repeatable.contains(name)) {
            const QStringList given = arguments.mid(1);
            // Values of a repeatable option would add up instead of the later one winning, so the
            // file's are dropped here.
            const bool onCommandLine =
                std::any_of(given.begin(), given.end(), [&](const QString &word) {
                    const QString option = QStringLiteral("--") + name;
                    return word == option || word.startsWith(option + QLatin1Char('='));
                });
            if (!onCommandLine)
                options << QStringLiteral("--%1=%2").arg(name, value);
            continue;
        }
        // Two lines for one option would leave the reader guessing which one counts.
        if (seen.contains(name)) {
            *error = where() + QStringLiteral("\"%1\" is set twice").arg(name);
            return std::nullopt;
        }
        // Reached only with a value, so "port =" followed by "port = 80" is not a duplicate.
        seen.insert(name);
        options << QStringLiteral("--%1=%2").arg(name, value);
    }
    QStringList result = arguments.mid(0, 1);
    // With "port = 2" in the file, [prog, --port=1] becomes [prog, --port=2, --port=1]. A --config
    // word stays in the list, so the parser has to know it.
    result << options << arguments.mid(1);
    return result;
}

} // namespace orvo::server
