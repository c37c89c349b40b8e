#pragma once

#include <QString>
#include <QStringList>

namespace orvo {

// The few settings of a run. Defaults live here; the program overrides them from its command
// line (--file-server-host, --build-server-host, --catalogue-server) and the environment
// (ORVO_FILE_SERVER_HOST, ORVO_BUILD_SERVER_HOST, ORVO_CATALOGUE_SERVER). A value, not a
// global: the program's root hands it to what it makes (the catalogue source, the phone
// tools).
struct Settings
{
    // Host (and optional :port) of the server that holds the Android packages.
    QString fileServerHost = QStringLiteral("files.orvo-store.test");
    // Host (and optional :port) of the build server that holds the iOS packages.
    QString buildServerHost = QStringLiteral("builds.orvo-store.test");
    // Base URL of a catalogue server; empty means the built-in mock catalogue.
    QString catalogueServer;
    // The phone tools (--adb, --idevice-id, --ideviceinstaller; ORVO_ADB, ORVO_IDEVICE_ID,
    // ORVO_IDEVICEINSTALLER); empty: looked up on PATH.
    QString adbPath;
    QString ideviceIdPath;
    QString ideviceInstallerPath;
    // Seconds between two polls of a followed channel (ORVO_FOLLOW_INTERVAL, 10 to 86400).
    int followIntervalSeconds = 60;
    // The colours (--theme, ORVO_THEME): "light", "dark" or "system" (the desktop's).
    QString theme = QStringLiteral("system");

    // Applies the environment variables above, where set and not empty.
    void applyEnvironment();

    // Why a package host setting cannot be used, or empty: it must be host or host:port,
    // nothing before or after it.
    static QString hostProblem(const QString &host);
};

} // namespace orvo
