/*
 * Turns the raw output of the phone tools into device lists and install outcomes. Output is first
 * split and cleaned into short plain lines; the listing parsers then read fields from each line,
 * while the install parsers search the lines for known words. Ids pass a strict check before a
 * device is made from them. The functions keep no state between calls, and the order of the checks
 * in the install parsers decides which reason the user sees when several would fit.
 */
#include "platform/deviceTools.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace orvo::deviceTools {

namespace {

// Longer ids are rejected whole, not cut: a shortened id would name a different device or none.
constexpr int kMaxIdLength = 128;
constexpr int kMaxLines = 256; // more lines than any listing or install prints

// The sentences here are functions, not constants, so that each is translated when it is needed,
// with the translators installed by then.
QString kGeneralFailure()
{
    return QCoreApplication::translate("deviceTools", "安装失败。");
}
QString kUnauthorized()
{
    return QCoreApplication::translate(
        "deviceTools", "手机还没有允许这台电脑调试：请在手机上接受“允许 USB 调试”的提示。");
}
QString kOffline()
{
    return QCoreApplication::translate("deviceTools", "手机处于离线状态：请重新插拔数据线后再试。");
}
QString kGone()
{
    return QCoreApplication::translate("deviceTools", "找不到这台手机：它可能已断开连接。");
}
QString kNotTrusted()
{
    return QCoreApplication::translate("deviceTools",
                                       "手机还没有信任这台电脑：请解锁手机并点“信任”。");
}

// The output's lines as plain text. A listing keeps its first lines and drops garbled ones
// whole (no device line of a real tool holds a control character); an install keeps its last
// lines, where the tool prints its verdict.
QStringList lines(const QByteArray &output, bool listing = false)
{
    QList<QByteArray> raws = output.split('\n');
    if (!listing)
        std::reverse(raws.begin(), raws.end());
    QStringList result;
    for (const QByteArray &raw : std::as_const(raws)) {
        // Tab and carriage return pass because they occur in ordinary listings, as separators and
        // in CRLF line ends; plainLine turns both into blanks. Bytes from 0x80 up pass too, so
        // UTF-8 text survives.
        if (listing && std::any_of(raw.cbegin(), raw.cend(), [](char c) {
                return (uchar(c) < 0x20 && c != '\t' && c != '\r') || uchar(c) == 0x7f;
            }))
            continue;
        const QString line = plainLine(QString::fromUtf8(raw));
        if (!line.isEmpty())
            result.append(line);
        // Counts kept lines only; blank and garbled ones do not use up the cap.
        if (result.size() >= kMaxLines)
            break;
    }
    // Back to the printed order, which lastLine and the first-match searches rely on.
    if (!listing)
        std::reverse(result.begin(), result.end());
    return result;
}

QString lastLine(const QStringList &all)
{
    return all.isEmpty() ? QString() : all.last();
}

// Returns the first match, ignoring case. An empty result means no match, which is unambiguous
// because lines() keeps no empty line.
QString lineContaining(const QStringList &all, const QString &needle)
{
    for (const QString &line : all) {
        if (line.contains(needle, Qt::CaseInsensitive))
            return line;
    }
    return {};
}

InstallResult failure(const QString &reason, const QString &detail)
{
    return InstallResult{false, reason, detail};
}

} // namespace

QString plainLine(const QString &text)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), kMaxLine + 1));
    for (const QChar c : text) {
        // A control or format character becomes a blank instead of vanishing, so "a\tb" reads "a
        // b" and the words on either side do not run together.
        const bool control = c.category() == QChar::Other_Control ||
                             c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
                             c == QChar::ParagraphSeparator;
        out.append(control ? QChar(u' ') : c);
        if (out.size() > 4 * kMaxLine)
            break; // enough to fill a line after collapsing blanks
    }
    out = out.simplified();
    // The ellipsis counts towards the limit: 299 characters plus the ellipsis make 300.
    if (out.size() > kMaxLine)
        out = out.left(kMaxLine - 1) + QChar(0x2026);
    return out;
}

bool plausibleId(const QString &id)
{
    // An id starting with a dash could be taken for an option when it is passed to a tool as an
    // argument.
    if (id.isEmpty() || id.size() > kMaxIdLength || id.startsWith(u'-'))
        return false;
    for (const QChar c : id) {
        // Leaves the printable ASCII characters 0x21 to 0x7e, so an id holds no blank.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

// Reads the blank-separated fields of each line: id, state, then key:value details. "R58 device
// usb:1-1 model:Pixel_7" gives id "R58", state Ready and model "Pixel 7". Lines with fewer than
// two fields or an implausible id are skipped.
QList<Device> parseAdbDevices(const QByteArray &output)
{
    QList<Device> devices;
    for (const QString &line : lines(output, /*listing=*/true)) {
        // Headers and the server's own chatter ("* daemon started successfully").
        if (line.startsWith(u'*') || line.startsWith(QLatin1String("List of devices")))
            continue;
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 2 || !plausibleId(fields[0]))
            continue;
        Device device;
        device.kind = DeviceKind::Android;
        device.id = fields[0];
        const QString &state = fields[1];
        // A state that is not one of these three words still yields a device, marked Other, so the
        // phone is shown and not silently left out.
        if (state == QLatin1String("device"))
            device.state = DeviceState::Ready;
        else if (state == QLatin1String("unauthorized"))
            device.state = DeviceState::Unauthorized;
        else if (state == QLatin1String("offline"))
            device.state = DeviceState::Offline;
        else
            device.state = DeviceState::Other;
        // The first two fields are the id and the state, so the search for a model starts at the
        // third. Without a model field the model stays empty and label() falls back to the id.
        for (const QString &field : fields.mid(2)) {
            // adb writes blanks in the model name as underscores.
            if (field.startsWith(QLatin1String("model:")))
                device.model = field.mid(6).replace(u'_', u' ').left(64).trimmed();
        }
        devices.append(device);
        if (devices.size() >= kMaxDevices)
            break;
    }
    return devices;
}

QList<Device> parseIdeviceIds(const QByteArray &output)
{
    QList<Device> devices;
    for (const QString &line : lines(output, /*listing=*/true)) {
        // Takes the text before the first blank, which drops a suffix such as " (USB)".
        const QString id = line.section(u' ', 0, 0);
        if (!plausibleId(id))
            continue;
        Device device;
        device.kind = DeviceKind::Ios;
        device.id = id;
        // idevice_id names no model; the id's start tells two phones apart.
        device.model = QCoreApplication::translate("deviceTools", "iOS 设备 %1").arg(id.left(8));
        device.state = DeviceState::Ready;
        // Compares the whole id, since two phones may share the eight characters shown in the
        // model. The first entry is kept, and a repeat does not count towards kMaxDevices.
        const bool known = std::any_of(devices.cbegin(), devices.cend(),
                                       [&](const Device &d) { return d.id == id; });
        if (!known) // listed once over USB and once over the network
            devices.append(device);
        if (devices.size() >= kMaxDevices)
            break;
    }
    return devices;
}

// Looks for the exact code first, then for the parse-failure prefix, which covers a whole family
// of codes with one sentence. INSTALL_PARSE_FAILED_NO_CERTIFICATES is not in the table, so it gets
// its sentence from the prefix.
QString adbFailureReason(const QString &code)
{
    // Not static, so the sentences are translated anew on each call.
    const QList<std::pair<QLatin1String, QString>> table{
        {QLatin1String("INSTALL_FAILED_VERSION_DOWNGRADE"),
         QCoreApplication::translate("deviceTools",
                                     "手机上已有更新的版本，不能降级安装：请先在手机上卸载它。")},
        {QLatin1String("INSTALL_FAILED_UPDATE_INCOMPATIBLE"),
         QCoreApplication::translate(
             "deviceTools", "手机上已装的同一应用签名不同，无法覆盖安装：请先在手机上卸载它。")},
        {QLatin1String("INSTALL_FAILED_INSUFFICIENT_STORAGE"),
         QCoreApplication::translate("deviceTools", "手机存储空间不足：请清理后再试。")},
        {QLatin1String("INSTALL_FAILED_NO_MATCHING_ABIS"),
         QCoreApplication::translate("deviceTools", "这个安装包不支持这台手机的处理器架构。")},
        {QLatin1String("INSTALL_FAILED_OLDER_SDK"),
         QCoreApplication::translate("deviceTools", "手机的 Android 版本太低，装不了这个版本。")},
        {QLatin1String("INSTALL_FAILED_USER_RESTRICTED"),
         QCoreApplication::translate("deviceTools",
                                     "手机拒绝了安装：请在手机上允许通过 USB 安装应用后再试。")},
        {QLatin1String("INSTALL_FAILED_ABORTED"),
         QCoreApplication::translate("deviceTools", "安装在手机上被取消了。")},
        {QLatin1String("INSTALL_CANCELED_BY_USER"),
         QCoreApplication::translate("deviceTools", "安装在手机上被取消了。")},
        {QLatin1String("INSTALL_FAILED_TEST_ONLY"),
         QCoreApplication::translate("deviceTools", "这是仅供测试的安装包，手机拒绝了普通安装。")},
        {QLatin1String("INSTALL_FAILED_INVALID_APK"),
         QCoreApplication::translate("deviceTools",
                                     "手机无法解析这个安装包：它可能已损坏或签名有问题。")},
    };
    for (const auto &[known, reason] : table) {
        if (code == known)
            return reason;
    }
    if (code.startsWith(QLatin1String("INSTALL_PARSE_FAILED_")))
        return QCoreApplication::translate("deviceTools",
                                           "手机无法解析这个安装包：它可能已损坏或签名有问题。");
    return kGeneralFailure();
}

// Checks from the most specific evidence to the least: a failure code, then success, then
// connection trouble, then whatever line explains most. A failure code wins even when the exit
// code is 0 or "Success" also appears.
InstallResult adbInstallResult(int exitCode, const QByteArray &output)
{
    const QStringList all = lines(output);
    // The capture ends at the first character that is not a capital, digit or underscore. From
    // "Failure [INSTALL_FAILED_OLDER_SDK: ...]" it takes INSTALL_FAILED_OLDER_SDK, the form the
    // table is keyed by.
    static const QRegularExpression code(
        QStringLiteral("\\b(INSTALL_(?:FAILED|PARSE_FAILED|CANCELED)_[A-Z0-9_]+)"));
    for (const QString &line : all) {
        const QRegularExpressionMatch m = code.match(line);
        if (m.hasMatch())
            return failure(adbFailureReason(m.captured(1)), line);
    }
    // Old adb versions end with 0 whatever happened: only "Success" counts.
    const bool success = std::any_of(all.cbegin(), all.cend(), [](const QString &line) {
        // The whole line must match, so "Success" inside a longer message does not count.
        return line == QLatin1String("Success");
    });
    // Both signs are required. Exit code 0 with empty output falls through to the general failure
    // with an empty detail.
    if (exitCode == 0 && success)
        return InstallResult{true, {}, {}};
    if (const QString line = lineContaining(all, QStringLiteral("unauthorized")); !line.isEmpty())
        return failure(kUnauthorized(), line);
    if (const QString line = lineContaining(all, QStringLiteral("offline")); !line.isEmpty())
        return failure(kOffline(), line);
    if (const QString line = lineContaining(all, QStringLiteral("not found")); !line.isEmpty())
        return failure(kGone(), line);
    const QString failureLine = lineContaining(all, QStringLiteral("Failure"));
    // A line with "Failure" tells more than the last line, which may be unrelated chatter.
    return failure(kGeneralFailure(), failureLine.isEmpty() ? lastLine(all) : failureLine);
}

// Success needs exit code 0, a line with "Complete" and no line with "error" in any case.
// Otherwise the reason comes from the first group of words found, and the detail from the error
// line or, without one, the last line.
InstallResult iosInstallResult(int exitCode, const QByteArray &output)
{
    const QStringList all = lines(output);
    const QString error = lineContaining(all, QStringLiteral("ERROR"));
    const bool complete = std::any_of(all.cbegin(), all.cend(), [](const QString &line) {
        return line.contains(QLatin1String("Complete"));
    });
    if (exitCode == 0 && complete && error.isEmpty())
        return InstallResult{true, {}, {}};
    const QString detail = error.isEmpty() ? lastLine(all) : error;
    // Searches every line, not just the detail, since the telling word may stand on a different
    // line from the error.
    const auto says = [&](const char *needle) {
        return !lineContaining(all, QLatin1String(needle)).isEmpty();
    };
    // Comes before the "not found" check, so output that mentions both pairing and a missing
    // device asks the user to unlock and trust.
    if (says("PasswordProtected") || says("PairingDialogResponsePending") ||
        says("InvalidHostID") || says("lockdownd") || says("not paired"))
        return failure(kNotTrusted(), detail);
    if (says("No device found") || says("not found"))
        return failure(kGone(), detail);
    if (says("ApplicationVerificationFailed") || says("0xe8008015") || says("0xe800801c"))
        return failure(
            QCoreApplication::translate("deviceTools",
                                        "签名或描述文件不允许装到这台手机上：设备可能还没有登记。"),
            detail);
    if (says("DeviceOSVersionTooLow") || says("MinimumOSVersion"))
        return failure(
            QCoreApplication::translate("deviceTools", "手机的 iOS 版本太低，装不了这个版本。"),
            detail);
    return failure(kGeneralFailure(), detail);
}

} // namespace orvo::deviceTools
