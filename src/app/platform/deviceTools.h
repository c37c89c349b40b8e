#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the phone tools print, read back into devices and outcomes. Their output is outside
// input: every text kept from it is one bounded line of plain text, and nothing of it is ever
// run or put on a command line except a device id as one argument.
namespace orvo {

enum class DeviceKind
{
    Android, // adb
    Ios,     // idevice_id / ideviceinstaller
};

enum class DeviceState
{
    Ready,        // adb "device"; every iOS device idevice_id lists
    Unauthorized, // the phone has not accepted this computer yet
    Offline,
    Other, // bootloader, recovery, sideload, ...
};

struct Device
{
    DeviceKind kind = DeviceKind::Android;
    QString id;    // adb serial or iOS UDID
    QString model; // may be empty
    DeviceState state = DeviceState::Ready;

    // The name the user picks a device by: its model, else its id.
    QString label() const { return model.isEmpty() ? id : model; }
    bool operator==(const Device &other) const = default;
};

// How one install ended. `reason` is ours (a short Chinese sentence); `detail` is the tool's
// own line, kept for the curious.
struct InstallResult
{
    bool ok = false;
    QString reason;
    QString detail;
};

namespace deviceTools {

// Longest tool line kept, and the most devices one listing may yield.
constexpr int kMaxLine = 300;
constexpr int kMaxDevices = 32;

// One line of tool text made safe to show: control characters dropped, blanks collapsed,
// cut to kMaxLine characters.
QString plainLine(const QString &text);

// `adb devices -l`.
QList<Device> parseAdbDevices(const QByteArray &output);
// `idevice_id -l`: one UDID per line, possibly followed by " (USB)" or " (Network)".
QList<Device> parseIdeviceIds(const QByteArray &output);

// Whether an id is one a tool could have printed: never an option, never a control character.
bool plausibleId(const QString &id);

// The outcome of `adb -s SERIAL install -r FILE` from its exit code and merged output.
InstallResult adbInstallResult(int exitCode, const QByteArray &output);
// The outcome of `ideviceinstaller -u UDID -i FILE`.
InstallResult iosInstallResult(int exitCode, const QByteArray &output);

// The short sentence for an adb failure code (INSTALL_FAILED_..., INSTALL_PARSE_FAILED_...);
// a general one for codes not in the table.
QString adbFailureReason(const QString &code);

} // namespace deviceTools
} // namespace orvo
