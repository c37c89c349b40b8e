#include "core/settings.h"

#include <QtGlobal>

namespace orvo {

void Settings::applyEnvironment()
{
    const auto take = [](const char *name, QString &target) {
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
}

} // namespace orvo
