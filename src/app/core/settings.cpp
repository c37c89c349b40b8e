/*
 * Lays environment values over the settings and checks that a host text can stand in a package
 * link.
 */
#include "core/settings.h"

#include <QUrl>
#include <QtGlobal>

namespace orvo {

void Settings::applyEnvironment()
{
    const auto take = [](const char *name, QString &target) {
        // Unset and empty read alike, so an empty variable cannot clear a setting.
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            target = value;
    };
    take("ORVO_FILE_SERVER_HOST", fileServerHost);
    take("ORVO_BUILD_SERVER_HOST", buildServerHost);
    take("ORVO_CATALOGUE_SERVER", catalogueServer);
    take("ORVO_ADB", adbPath);
    take("ORVO_IDEVICE_ID", ideviceIdPath);
    take("ORVO_IDEVICEINSTALLER", ideviceInstallerPath);
    take("ORVO_THEME", theme);
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("ORVO_FOLLOW_INTERVAL", &ok);
    // Text that is no number, or a value such as 5, leaves the interval as it was; nothing is
    // clamped.
    if (ok && interval >= 10 && interval <= 86400)
        followIntervalSeconds = interval;
}

QString Settings::hostProblem(const QString &host)
{
    if (host.trimmed().isEmpty())
        return QStringLiteral("no host given");
    // The mock's package links are "http://" + host + a path: the host must make that a URL
    // with exactly this host and port, and nothing else.
    const QUrl url(QStringLiteral("http://") + host + QLatin1Char('/'), QUrl::StrictMode);
    // Only the part of Qt's error text before the first semicolon is shown.
    if (!url.isValid())
        return QStringLiteral("\"%1\" is not a usable host: %2")
            .arg(host, url.errorString().section(QLatin1Char(';'), 0, 0));
    // Catches texts that parse but hold more than a host: "a/b" gives the path "/b/", "me@a" a
    // user and "a?x" a query.
    if (url.host().isEmpty() || url.path() != QLatin1String("/") || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return QStringLiteral("\"%1\" is not a host or host:port").arg(host);
    return {};
}

} // namespace orvo
