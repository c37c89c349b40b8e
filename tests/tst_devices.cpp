// "安装到手机": the phone list, the detail screen's third action and the install road, driven
// through fake adb / idevice_id / ideviceinstaller programs put on PATH, the real download
// manager and a loopback server.
#include "core/settings.h"
#include "downloads/httpDownloadManager.h"
#include "features/packageCheck.h"
#include "pages/installState.h"
#include "platform/desktopDeviceService.h"
#include "platform/installNotifier.h"
#include "routes/index.h"
#include "support/fakeopener.h"
#include "support/fakes.h"
#include "support/loopbackserver.h"
#include "support/records.h"
#include "support/screenhost.h"
#include "support/zipmaker.h"
#include "util/lib.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/types.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// Columns in a listing are split by any run of blanks, so this one pads the serial as adb does for
// reading. The parser has to turn model:Pixel_7 into the label "Pixel 7" and pass over usb:,
// product: and the other pairs.
const QByteArray kOneDevice = "List of devices attached\n"
                              "R58M12ABCDE            device usb:1-1 product:p7 model:Pixel_7 "
                              "device:panther transport_id:3\n\n";
const QByteArray kTwoDevices = "List of devices attached\n"
                               "R58M12ABCDE  device usb:1-1 product:p7 model:Pixel_7 "
                               "transport_id:3\n"
                               "emulator-5554  device product:sdk model:sdk_gphone64 "
                               "transport_id:4\n";
// There is no model: pair for a phone that has not accepted this computer, so its label falls back
// to the serial. The guidance text then reads "手机 R58M12ABCDE 还没有允许…".
const QByteArray kUnauthorized = "List of devices attached\n"
                                 "R58M12ABCDE            unauthorized usb:1-1 transport_id:3\n";
// The two daemon lines stand before the header, and a parser that took each line for a device
// would report two phones here.
const QByteArray kNoDevice = "* daemon not running; starting now at tcp:5037\n"
                             "* daemon started successfully\n"
                             "List of devices attached\n\n";
const QString kSerial = QStringLiteral("R58M12ABCDE");
// The part before the dash is what the user gets to see: the label becomes "iOS 设备 00008110",
// while the tool is given the whole id.
const QString kUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");

// A folder holding copies of the chosen fake tools, made the whole PATH while it lives.
class FakeTools
{
public:
    // The folder replaces PATH instead of being put in front of it, so a real adb installed on the
    // machine running the tests cannot be found. Since the constructor remembers the PATH it met
    // and the destructor puts it back, two of these must be destroyed in the reverse order of
    // their making.
    explicit FakeTools(const QStringList &tools)
    {
        m_oldPath = qgetenv("PATH");
        const QString source =
            QFileInfo(QFINDTESTDATA("support/fake-tools/fake-tool.sh")).absolutePath();
        // fake-tool.sh goes along whatever tools are chosen, so the folder of an empty choice
        // still holds that one script but no program the service looks for.
        for (const QString &name : tools + QStringList{u"fake-tool.sh"_qs}) {
            const QString target = m_dir.filePath(name);
            QFile::copy(source + u'/' + name, target);
            // A copy takes over the source file's permissions, which need not include the right to
            // run it. The lookup refuses a path that is not executable, so the bit is set here.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", m_dir.path().toUtf8());
    }
    // Restoring also undoes what a test itself did to PATH while the object lived, as
    // aConfiguredToolWinsOverPath does. The members go after this body, so the folder is removed
    // once PATH no longer names it.
    ~FakeTools() { qputenv("PATH", m_oldPath); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Writes a control file for the fake tools, named tool.step.what, such as "adb.install.out".
    // Opening for writing truncates, so a second call replaces the first answer, and a test can
    // change what a tool says between two runs. Empty content still creates the file, and for
    // hang, gate and go its existence is the whole message.
    void set(const QString &name, const QByteArray &content) const
    {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }
    // Every call so far: the tool's name, then its arguments.
    QList<QStringList> calls() const
    {
        // The log is written by the tools themselves, so before the first run there is no file,
        // and that counts as no calls and not as a failure.
        QFile f(path(QStringLiteral("calls.log")));
        QList<QStringList> all;
        if (!f.open(QIODevice::ReadOnly))
            return all;
        // A line "adb\tdevices\t-l" becomes {"adb", "devices", "-l"}. The empty piece after the
        // last newline is skipped, or it would be counted as one more call.
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.isEmpty())
                all.append(QString::fromUtf8(line).split(u'\t'));
        }
        return all;
    }
    // A step matches a whole argument, not a part of one: "install" finds "adb -s … install -r …"
    // but not the program name ideviceinstaller. Installs on an iPhone are therefore looked up by
    // "-i".
    QList<QStringList> callsOf(const QString &step) const
    {
        QList<QStringList> some;
        for (const QStringList &call : calls()) {
            if (call.contains(step))
                some.append(call);
        }
        return some;
    }

private:
    // Its files vanish with the object, so paths from path() must not be used once the FakeTools
    // is gone.
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Keeps each notification in order of arrival as summary and body instead of sending it to the
// desktop, so a test can also prove that none was sent.
class FakeInstallNotifier final : public InstallNotifier
{
public:
    QList<QPair<QString, QString>> shown;
    void notify(const QString &summary, const QString &body) override
    {
        shown.append({summary, body});
    }
};

// A record whose URL decides which file the server hands out. The group matters where the URL's
// suffix does not tell the kind of package. Product, environment and version come back in the
// notification as "Tarn股票 RC 11.2.0", so changing them here changes the texts
// closingTheScreenLeavesTheInstallRunning expects.
AppArgumentsPtr build(const QString &url, const QString &group = QStringLiteral("android"))
{
    return Record(QStringLiteral("tarn"), QStringLiteral("RC"))
        .bundleIdentifier(std::nullopt)
        .buildName(std::nullopt)
        .groupName(group)
        .version(QStringLiteral("11.2.0"))
        .createTime(QStringLiteral("2024-04-12T14:05:00.000Z"))
        .updateInfo(QStringLiteral("- notes"))
        .downloadUrl(url);
}

// A missing item gives a text no screen shows, so the comparison fails and prints "<missing>"
// instead of the test crashing on a null pointer.
QString text(QObject *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

// Tests the parsers and the device service directly, and the rest through the real detail screen:
// makeRig builds the surroundings, openDetail pushes the screen, a click or key starts the
// install, and the outcome is read from the drawn text, the fake tools' call log, the server's
// request count and the documents folder. The tools are real processes, so what depends on them is
// awaited with the QTRY macros, while plain compares mark what must hold at once.
class TestDevices : public QObject
{
    Q_OBJECT

    // Everything one screen test needs, in the order it must be torn down.
    struct Rig
    {
        // Members are destroyed from the last to the first, so the screen goes before the server
        // and the services it uses, and the tools, whose destructor restores PATH, go at the very
        // end. A new member belongs after everything it depends on.
        std::unique_ptr<FakeTools> tools;
        std::unique_ptr<TestServices> services;
        std::unique_ptr<QTemporaryDir> documents;
        std::shared_ptr<FakeOpener> opener;
        std::shared_ptr<HttpDownloadManager> downloads;
        std::shared_ptr<DesktopDeviceService> devices;
        std::shared_ptr<FakeInstallNotifier> notifier;
        std::unique_ptr<LoopbackServer> server;
        std::unique_ptr<ScreenHost> host;
        // Counts requests under /p/, including those answered with 404. This is how a test tells a
        // reused file from a second fetch.
        int packageRequests = 0;
    };
    // Stays null in tests that need no screen, which is why cleanup asks before touching it.
    std::unique_ptr<Rig> rig;

    // The order of the steps matters. PATH has to be in place before the device options are made,
    // since they look the tools up then. The real download manager and device service have to be
    // in the services before the download callback is registered and the screen is built on them.
    void makeRig(const QStringList &tools, int installTimeoutMs = 5000)
    {
        rig = std::make_unique<Rig>();
        rig->tools = std::make_unique<FakeTools>(tools);
        rig->services = std::make_unique<TestServices>();
        rig->documents = std::make_unique<QTemporaryDir>();
        // Downloads land in a folder of this rig's own, so its list of files shows exactly what a
        // test left behind.
        rig->services->paths->documents = rig->documents->path();
        rig->opener = std::make_shared<FakeOpener>();
        // This desktop has an application for phone packages: a finished download is opened.
        for (const char *name : {"app.apk", "app.ipa"})
            rig->opener->handlers << QMimeDatabase()
                                         .mimeTypeForFile(QString::fromLatin1(name),
                                                          QMimeDatabase::MatchExtension)
                                         .name();
        HttpDownloadManager::Options options;
        options.opener = rig->opener;
        options.scheduler = rig->services->desktop().scheduler;
        rig->downloads = std::make_shared<HttpDownloadManager>(options);
        // Settings without any tool path make the service take the tools from PATH, that is from
        // the FakeTools folder. The paths are settled here, so a tool deleted later is still
        // believed to be there; aMissingToolFailsToStart relies on that.
        auto deviceOptions = DesktopDeviceService::optionsFromSettings(Settings{});
        deviceOptions.installTimeoutMs = installTimeoutMs;
        rig->devices = std::make_shared<DesktopDeviceService>(deviceOptions,
                                                              rig->services->desktop().scheduler);
        rig->notifier = std::make_shared<FakeInstallNotifier>();
        // A plain pointer is enough for the callbacks: the services and the server that keep them
        // are members of the same Rig and end with it.
        Rig *made = rig.get();
        // The services share ownership of these three objects with the rig, so resetting the rig's
        // own pointer does not by itself destroy one of them.
        rig->services->rebuild([made](DesktopServices &s) {
            s.downloads = made->downloads;
            s.devices = made->devices;
            s.installNotifier = made->notifier;
        });
        rig->server = std::make_unique<LoopbackServer>();
        QVERIFY(rig->server->listen());
        Rig *r = rig.get();
        rig->server->setHandler([r](const HttpServer::Request &request) {
            if (request.path.startsWith(QLatin1String("/p/")))
                ++r->packageRequests;
            if (request.path == QLatin1String("/p/tarn.apk"))
                return HttpServer::Response::text(200, minimalApk(), "application/octet-stream");
            if (request.path == QLatin1String("/p/tarn.ipa"))
                return HttpServer::Response::text(200, minimalIpa(), "application/octet-stream");
            // Status 200 and the first four bytes of a zip archive: neither the HTTP status nor a
            // look at the signature can refuse it, so the refusal has to come from reading the
            // archive.
            if (request.path == QLatin1String("/p/not-a-package.apk"))
                return HttpServer::Response::text(200, "PK\x03\x04 not really a zip",
                                                  "application/octet-stream");
            if (request.path == QLatin1String("/p/slow.apk")) {
                // Long enough to be cancelled while it downloads.
                auto slow =
                    HttpServer::Response::text(200, minimalApk(), "application/octet-stream");
                // One minute is far longer than the QTRY macros wait, so a test that needed this
                // answer would fail, not pass late.
                slow.delayMs = 60000;
                return slow;
            }
            // Also the answer for /p/missing.apk: an HTML page under a package's name, which the
            // install must refuse because of the status.
            return HttpServer::Response::text(404, "<html><body>Not found</body></html>",
                                              "text/html");
        });
        registerDownloadCallback(rig->services->desktop(), rig->services->context().bus());
        rig->host = std::make_unique<ScreenHost>();
        QVERIFY(rig->host->root());
    }

    QString url(const QString &path) const { return rig->server->url(path).toString(); }

    // Depth 2 is the start screen with the detail screen on top. Null stands for a push that did
    // not settle there, and callers check it before anything else. The state belongs to the
    // screen, so after a pop the pointer must not be used again: open the screen once more and
    // take the new one.
    InstallState *openDetail(const AppArgumentsPtr &record)
    {
        orvo::test::context().router().pushNamed(QStringLiteral("/app-detail"), AppRecord(record));
        if (!rig->host->waitIdle() || rig->host->depth() != 2)
            return nullptr;
        return rig->host->currentScreen()->findChild<InstallState *>();
    }
    QQuickItem *item(const QString &name) const { return rig->host->find<QQuickItem>(name); }
    // Reads what the screen draws, not what InstallState says. The two are compared separately
    // where the drawn text may follow a moment later, as in cancel.
    QString shownStatus() const { return text(item(QStringLiteral("installStatusText"))); }
    QString shownDetail() const { return text(item(QStringLiteral("installDetailText"))); }
    // Every file in the documents folder, hidden ones too.
    QStringList documentFiles() const
    {
        return QDir(rig->documents->path()).entryList(QDir::Files | QDir::Hidden);
    }
    // Where the install keeps a package it fetched itself. The name comes from
    // PhoneInstall::savedFileName and differs from the one the "下载" button uses,
    // savedFileName(url) without a class. The difference tells the install's own files, which it
    // may delete, from the user's, which it may not.
    QString savedPath(const QString &url) const
    {
        return QDir(rig->documents->path())
            .filePath(PhoneInstall::savedFileName(url, packageCheck::kindOfName(url)));
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and data row, also after one that failed
    // halfway. The screen is closed first, while the services, the server and the tools it works
    // with still exist; the rest follows in the order the Rig sets.
    void cleanup()
    {
        if (rig) {
            rig->host.reset();
            rig->devices.reset();
        }
        rig.reset();
    }

    // --- what the tools print ------------------------------------------------------------

    void adbListing_data()
    {
        // The state is compared as its number: 0 ready, 1 unauthorized, 2 offline, 3 no
        // permissions. Reordering the enum's values therefore breaks these rows.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("expected"); // id|label|state per device
        QTest::newRow("none") << kNoDevice << QStringList();
        QTest::newRow("one") << kOneDevice << QStringList{u"R58M12ABCDE|Pixel 7|0"_qs};
        QTest::newRow("two") << kTwoDevices
                             << QStringList{u"R58M12ABCDE|Pixel 7|0"_qs,
                                            u"emulator-5554|sdk gphone64|0"_qs};
        QTest::newRow("unauthorized")
            << kUnauthorized << QStringList{u"R58M12ABCDE|R58M12ABCDE|1"_qs};
        // "no permissions" is a state of two words with more text behind it, so taking the second
        // word of the line as the state would not do.
        QTest::newRow("offline and no permissions")
            << QByteArray("List of devices attached\nAB12 offline transport_id:1\n"
                          "CD34 no permissions (missing udev rules?); see [http://x]\n")
            << QStringList{u"AB12|AB12|2"_qs, u"CD34|CD34|3"_qs};
        // An id beginning with a dash would be read by the tool as an option once it is passed
        // after -s, and one with control characters could upset a terminal or a log. Both lines
        // are dropped, and the proper line after them must still be read.
        QTest::newRow("hostile ids and controls")
            << QByteArray("List of devices attached\n--help device\n\x1b[31mX\x01 device\n"
                          "OK1 device model:A_B\n")
            << QStringList{u"OK1|A B|0"_qs};
    }
    // The output comes from another program, so its size is not to be relied on. Of 1000 devices
    // kMaxDevices are kept, and a model of 500 characters is cut to at most 64.
    void aListingIsBounded()
    {
        QByteArray many = "List of devices attached\n";
        for (int i = 0; i < 1000; ++i)
            many +=
                "SERIAL" + QByteArray::number(i) + " device model:" + QByteArray(500, 'M') + "\n";
        const QList<Device> devices = deviceTools::parseAdbDevices(many);
        QCOMPARE(devices.size(), deviceTools::kMaxDevices);
        QVERIFY(devices.first().model.size() <= 64);
    }

    void adbListing()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const Device &d : deviceTools::parseAdbDevices(output))
            got << QStringLiteral("%1|%2|%3").arg(d.id, d.label()).arg(int(d.state));
        QCOMPARE(got, expected);
    }

    // An iPhone reachable by cable and by Wi-Fi is listed twice under one id and must count as one
    // phone, or the user would be asked to choose between it and itself. The id "-x" is dropped
    // like its kind in the adb listing.
    void iosListing()
    {
        const QList<Device> devices = deviceTools::parseIdeviceIds(
            kUdid.toUtf8() + " (USB)\n" + kUdid.toUtf8() + " (Network)\n-x\n");
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].id, kUdid);
        QCOMPARE(devices[0].kind, DeviceKind::Ios);
        QCOMPARE(devices[0].label(), QStringLiteral("iOS 设备 00008110"));
    }

    void toolLinesAreBoundedPlainText()
    {
        // The tab, the escape character and the line separator U+2028 each become a space, giving
        // "a b [0m c". The rest of the colour code stays as harmless letters once its escape is
        // gone. The 5000 letters behind it test the cut at kMaxLine.
        const QString line =
            deviceTools::plainLine(QStringLiteral("a\tb\x1b[0m\u2028c") + QString(5000, u'x'));
        QVERIFY(line.size() <= deviceTools::kMaxLine);
        QVERIFY(line.startsWith(QStringLiteral("a b [0m c")));
        // Old adb ends with 0 after a failure: only "Success" is success.
        QVERIFY(!deviceTools::adbInstallResult(0, "Failure [INSTALL_FAILED_OLDER_SDK]").ok);
        // Neither a success nor a failure line: exit code 0 alone is not enough to call it
        // installed.
        QVERIFY(!deviceTools::adbInstallResult(0, "Performing Streamed Install\n").ok);
        QVERIFY(deviceTools::adbInstallResult(0, "Performing Streamed Install\nSuccess\n").ok);
        // The verdict is read from the end of a long output.
        QByteArray chatty;
        for (int i = 0; i < 1000; ++i)
            chatty += "progress " + QByteArray::number(i) + "\n";
        QVERIFY(deviceTools::adbInstallResult(0, chatty + "Success\n").ok);
        QVERIFY(deviceTools::iosInstallResult(0, chatty + "Install: Complete\n").ok);
        // The code in the brackets picks the sentence shown to the user, and here it has to be
        // found behind 1000 lines of progress.
        const InstallResult failed =
            deviceTools::adbInstallResult(1, chatty + "Failure [INSTALL_FAILED_OLDER_SDK]\n");
        QVERIFY(!failed.ok);
        QCOMPARE(failed.reason, QStringLiteral("手机的 Android 版本太低，装不了这个版本。"));
    }

    // --- the package check ---------------------------------------------------------------

    void packageCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ok");
        const int apk = int(PackageKind::Apk);
        const int ipa = int(PackageKind::Ipa);
        const QByteArray html = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
        QTest::newRow("apk") << minimalApk() << apk << true;
        QTest::newRow("ipa") << minimalIpa() << ipa << true;
        QTest::newRow("html page as apk") << html << apk << false;
        QTest::newRow("html page as ipa") << html << ipa << false;
        QTest::newRow("empty") << QByteArray() << apk << false;
        // The signature alone does not make an archive.
        QTest::newRow("zip header only") << QByteArray("PK\x03\x04 sample") << apk << false;
        QTest::newRow("ipa as apk") << minimalIpa() << apk << false;
        QTest::newRow("apk as ipa") << minimalApk() << ipa << false;
        QTest::newRow("other zip") << makeZip({{"readme.txt", "hi"}}) << apk << false;
        // A zip file is read from its end, where the record that locates the directory of entries
        // stands. That record takes at least 22 bytes, so losing 10 makes the entries unfindable
        // although the beginning is intact.
        QTest::newRow("truncated") << minimalApk().chopped(10) << apk << false;
        // Here "AndroidManifest.xml" is the content of an entry named x. A check that searched the
        // bytes of the file for the name would accept it; only the names of the entries count.
        QTest::newRow("manifest only in a comment")
            << makeZip({{"x", "AndroidManifest.xml"}}) << apk << false;
    }
    void packageCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("x.pkg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // QFile buffers what is written, so the file must be closed before check opens it by name,
        // or it could see a part of it.
        f.close();
        // Inside this method the bare name packageCheck means the method. In front of "::" the
        // compiler considers only namespaces and types, so this still reaches the namespace.
        const PackageCheck check = packageCheck::check(f.fileName(), PackageKind(kind));
        QCOMPARE(check.ok, ok);
        // A refusal has to carry a reason for the user, and an accepted package must have none.
        QCOMPARE(check.reason.isEmpty(), ok);
    }

    // The sample catalogue's packages pass the check of their kind
    // (scripts/make-sample-packages.sh).
    void samplePackagesAreArchivesOfTheirKind()
    {
        const QString root = QFINDTESTDATA("../samples/catalogue");
        QVERIFY(!root.isEmpty());
        QDirIterator it(root, {QStringLiteral("*.apk"), QStringLiteral("*.ipa")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const PackageCheck check = packageCheck::check(path, packageCheck::kindOfName(path));
            QVERIFY2(check.ok, qPrintable(path + u' ' + check.reason));
            // Keeps the samples tiny: a real application put in their place would fail here.
            QVERIFY(QFileInfo(path).size() < 4096);
            ++count;
        }
        // Without a lower bound the loop would pass on a folder in which it found nothing.
        QVERIFY(count >= 6);
    }

    void packageKindOfBuild()
    {
        using packageCheck::kindOfBuild;
        // The suffix of the URL's path decides first, whatever its case and without the query:
        // "b.apk?x=1" is an APK. Only where there is none does the group help, so "dl?id=3" with
        // group ios is an IPA, and with group web it stays unknown.
        QCOMPARE(kindOfBuild(QStringLiteral("http://h/a/b.apk?x=1"), {}), PackageKind::Apk);
        QCOMPARE(kindOfBuild(QStringLiteral("http://h/a/b.IPA"), {}), PackageKind::Ipa);
        QCOMPARE(kindOfBuild(QStringLiteral("http://h/dl?id=3"), QStringLiteral("ios")),
                 PackageKind::Ipa);
        QCOMPARE(kindOfBuild(QStringLiteral("http://h/dl"), QStringLiteral("web")),
                 PackageKind::Unknown);
        // A name of the URL's own, safe, kept apart from other builds' by a digest.
        const QString name = PhoneInstall::savedFileName(QStringLiteral("http://h/x/../-a b$.apk"),
                                                         PackageKind::Apk);
        // From the last part of the path, "-a b$.apk", the leading dash goes, the blank and the
        // dollar sign become underscores, and eight hex digits are added: "a_b_-", the digits,
        // ".apk". The dash must go since the name is handed to command line tools.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^a_b_-[0-9a-f]{8}\\.apk$")).match(name).hasMatch(),
            qPrintable(name));
        // Both URLs end in a.apk, so without the digest the second build would take the first
        // one's file for its own.
        QVERIFY(PhoneInstall::savedFileName(QStringLiteral("http://h/1/a.apk"), PackageKind::Apk) !=
                PhoneInstall::savedFileName(QStringLiteral("http://h/2/a.apk"), PackageKind::Apk));
    }

    // --- the phone list ------------------------------------------------------------------

    void toolsFoundOnPath_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("android");
        QTest::addColumn<bool>("ios");
        QTest::newRow("missing") << QStringList() << false << false;
        QTest::newRow("adb") << QStringList{u"adb"_qs} << true << false;
        QTest::newRow("ios") << QStringList{u"idevice_id"_qs, u"ideviceinstaller"_qs} << false
                             << true;
        // Listing iPhones takes idevice_id and installing takes ideviceinstaller. With one of them
        // alone a phone could be seen but not served, so iOS counts as unsupported.
        QTest::newRow("idevice_id without installer")
            << QStringList{u"idevice_id"_qs} << false << false;
        QTest::newRow("all") << QStringList{u"adb"_qs, u"idevice_id"_qs, u"ideviceinstaller"_qs}
                             << true << true;
    }
    void toolsFoundOnPath()
    {
        QFETCH(QStringList, tools);
        QFETCH(bool, android);
        QFETCH(bool, ios);
        makeRig(tools);
        QCOMPARE(rig->devices->hasTool(DeviceKind::Android), android);
        QCOMPARE(rig->devices->hasTool(DeviceKind::Ios), ios);
        QVERIFY(openDetail(build(url(QStringLiteral("/p/tarn.apk")))));
        // The third action shows only with a tool; the two others stay as they are.
        QQuickItem *button = item(QStringLiteral("installButton"));
        QVERIFY(button);
        QCOMPARE(button->isVisible(), android || ios);
        QCOMPARE(text(button), QStringLiteral("安装到手机"));
        QVERIFY(item(QStringLiteral("downloadButton"))->isVisible());
        QVERIFY(item(QStringLiteral("shareButton"))->isVisible());
        if (!android && !ios) {
            // Nothing watched, nothing run.
            QCOMPARE(rig->devices->findChildren<QProcess *>().size(), 0);
            QVERIFY(rig->tools->calls().isEmpty());
        } else {
            QTRY_VERIFY(rig->devices->listed());
        }
    }

    void aConfiguredToolWinsOverPath()
    {
        FakeTools tools({QStringLiteral("adb")});
        Settings configured;
        configured.adbPath = tools.path(QStringLiteral("adb"));
        // With nothing to find on PATH, the configured path is the one way left to get an adb.
        qputenv("PATH", "/nonexistent");
        QCOMPARE(DesktopDeviceService::optionsFromSettings(configured).adb,
                 tools.path(QStringLiteral("adb")));
        configured.adbPath = tools.path(QStringLiteral("calls.log")); // not executable
        // A configured path that cannot be run yields an empty one, which is how the options say
        // that the tool is missing.
        QCOMPARE(DesktopDeviceService::optionsFromSettings(configured).adb, QString());
        // The environment names each tool too (the command line then overrides it).
        qputenv("ORVO_ADB", tools.path(QStringLiteral("adb")).toUtf8());
        // Neither of these two files has to exist: applyEnvironment takes the paths as written,
        // and whether they can be run is decided later by optionsFromSettings.
        qputenv("ORVO_IDEVICE_ID", "/opt/x/idevice_id");
        qputenv("ORVO_IDEVICEINSTALLER", "/opt/x/ideviceinstaller");
        Settings settings;
        settings.applyEnvironment();
        // The variables are removed before the comparisons, because a failing QCOMPARE leaves the
        // function at once and they would stay set for the tests after this one.
        qunsetenv("ORVO_ADB");
        qunsetenv("ORVO_IDEVICE_ID");
        qunsetenv("ORVO_IDEVICEINSTALLER");
        QCOMPARE(settings.adbPath, tools.path(QStringLiteral("adb")));
        QCOMPARE(settings.ideviceIdPath, QStringLiteral("/opt/x/idevice_id"));
        QCOMPARE(settings.ideviceInstallerPath, QStringLiteral("/opt/x/ideviceinstaller"));
    }

    // The clock is moved by hand while the tool runs as a real process. So starting a poll is
    // checked directly after advance, and its end is awaited. The three calls counted at the end
    // are those at 0, 2000 and 4000 ms.
    void pollsOnlyWhileWatched()
    {
        FakeTools tools({QStringLiteral("adb")});
        tools.set(QStringLiteral("adb.devices.out"), kOneDevice);
        TestServices services(/*manualClock=*/true);
        auto service = std::make_shared<DesktopDeviceService>(
            DesktopDeviceService::optionsFromSettings(Settings{}), services.desktop().scheduler);
        // The service owns its running tools as child objects, so their number tells whether a
        // poll is under way.
        const auto running = [&] { return service->findChildren<QProcess *>().size(); };
        services.clock->advance(10000);
        QCOMPARE(running(), 0); // nobody watches: nothing runs

        auto watch = std::make_unique<DeviceWatch>(service);
        QCOMPARE(running(), 1);
        QTRY_VERIFY(service->listed());
        QCOMPARE(service->devices().size(), 1);
        QCOMPARE(tools.calls(), (QList<QStringList>{{u"adb"_qs, u"devices"_qs, u"-l"_qs}}));
        // 1999 ms and then 1 ms pin the interval from both sides: no poll just before two seconds,
        // one exactly at them.
        services.clock->advance(1999);
        QCOMPARE(running(), 0);
        services.clock->advance(1);
        QCOMPARE(running(), 1); // every 2 s
        QTRY_COMPARE(tools.calls().size(), 2);
        QTRY_COMPARE(running(), 0);

        // A second watcher adds no polls of its own; the last one leaving stops them.
        auto second = std::make_unique<DeviceWatch>(service);
        watch.reset();
        services.clock->advance(2000);
        // One process, not two, although the watch that started the polling has left and another
        // one has taken over.
        QCOMPARE(running(), 1);
        QTRY_COMPARE(running(), 0);
        second.reset();
        // Without watchers the list would grow stale, so it is dropped at once and the next
        // watcher starts with an unknown list, not an old one.
        QVERIFY(!service->listed());
        services.clock->advance(60000);
        QCOMPARE(running(), 0);
        QTRY_COMPARE(tools.calls().size(), 3);
    }

    void aHangingListingIsStopped()
    {
        FakeTools tools({QStringLiteral("adb")});
        tools.set(QStringLiteral("adb.devices.hang"), {});
        TestServices services(/*manualClock=*/true);
        auto options = DesktopDeviceService::optionsFromSettings(Settings{});
        options.listTimeoutMs = 3000;
        auto service =
            std::make_shared<DesktopDeviceService>(options, services.desktop().scheduler);
        DeviceWatch watch(service);
        // The pid file proves that the tool has really started. Moving the clock earlier could let
        // the time run out before there is a process to stop.
        QTRY_VERIFY(QFile::exists(tools.path(QStringLiteral("adb.devices.pid"))));
        QVERIFY(!service->listed());
        services.clock->advance(3000);
        QTRY_VERIFY(service->listed()); // an empty list, and polling goes on
        QVERIFY(service->devices().isEmpty());
        QTRY_COMPARE(service->findChildren<QProcess *>().size(), 0);
    }

    // --- the detail screen ---------------------------------------------------------------

    void guidance_data()
    {
        // A string literal streamed into a row is stored by Qt Test as a QString, so it fits the
        // QString columns as it stands, while a QByteArray column needs a value of that type.
        QTest::addColumn<QByteArray>("adbDevices");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("status");
        QTest::newRow("no device")
            << kNoDevice << "/p/tarn.apk" << int(InstallState::Phase::NoDevice)
            << "没有发现 Android 手机：请在手机的开发者选项中打开“USB "
               "调试”，再用数据线连接这台电脑。"
               "连接好后会自动开始安装。";
        QTest::newRow("unauthorized")
            << kUnauthorized << "/p/tarn.apk" << int(InstallState::Phase::Unauthorized)
            << "手机 R58M12ABCDE 还没有允许这台电脑调试：请在手机上接受“允许 USB 调试”的提示。";
        QTest::newRow("iOS build, no iPhone")
            << kNoDevice << "/p/tarn.ipa" << int(InstallState::Phase::NoDevice)
            << "没有发现 "
               "iPhone：请用数据线连接这台电脑，解锁手机并点“信任此电脑”。连接好后会自动开始"
               "安装。";
        QTest::newRow("iOS build, Android phone")
            << kOneDevice << "/p/tarn.ipa" << int(InstallState::Phase::NoMatch)
            << "已连接的手机装不了这个构建：它是 iOS 安装包，请连接 iPhone。";
        // The group is "web" for all rows of this test, so with a .zip URL nothing names a kind of
        // phone, and the connected Android phone must not be tried on the off chance.
        QTest::newRow("neither apk nor ipa")
            << kOneDevice << "/p/tarn.zip" << int(InstallState::Phase::NoMatch)
            << "看不出这个构建的安装包是哪种手机的（不是 .apk 也不是 .ipa），无法安装到手机。";
    }
    void guidance()
    {
        QFETCH(QByteArray, adbDevices);
        QFETCH(QString, path);
        QFETCH(int, phase);
        QFETCH(QString, status);
        makeRig({QStringLiteral("adb"), QStringLiteral("idevice_id"),
                 QStringLiteral("ideviceinstaller")});
        rig->tools->set(QStringLiteral("adb.devices.out"), adbDevices);
        InstallState *state = openDetail(build(url(path), QStringLiteral("web")));
        QVERIFY(state);
        // Waiting for the first listing lets the click be answered at once, which is why the phase
        // is compared below without waiting.
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QCOMPARE(int(state->phase()), phase);
        QCOMPARE(shownStatus(), status);
        QVERIFY(item(QStringLiteral("installStatus"))->isVisible());
        QVERIFY(rig->tools->callsOf(QStringLiteral("install")).isEmpty());
        QVERIFY(rig->tools->callsOf(QStringLiteral("-i")).isEmpty());
        // The package is not even fetched while there is no phone that could take it.
        QCOMPARE(rig->packageRequests, 0);
        QVERIFY(rig->tools->calls().contains(QStringList{u"adb"_qs, u"devices"_qs, u"-l"_qs}));
        QVERIFY(rig->tools->calls().contains(QStringList{u"idevice_id"_qs, u"-l"_qs}));
    }

    void anIosBuildWithoutItsTool()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        InstallState *state =
            openDetail(build(url(QStringLiteral("/p/tarn.ipa")), QStringLiteral("ios")));
        QVERIFY(state);
        // No listing is awaited here: that the tool for this kind of package is missing is known
        // without asking any phone.
        clickItem(item(QStringLiteral("installButton")));
        QCOMPARE(state->phase(), InstallState::Phase::NoMatch);
        QCOMPARE(shownStatus(), QStringLiteral("这是 iOS 安装包，这台电脑上没有 idevice_id 和 "
                                               "ideviceinstaller，无法安装到手机。"));
    }

    void aPhoneThatAppearsLaterGetsTheInstall()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kUnauthorized);
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        // The button is pressed once in this test. The install waits in its phase and goes on by
        // itself when a later poll reports the phone as ready.
        clickItem(item(QStringLiteral("installButton")));
        // Pressed before the first listing: it waits for it.
        QTRY_COMPARE(state->phase(), InstallState::Phase::Unauthorized);
        // The tool's answer is put in place before the phone appears. In the other order a poll
        // between the two lines could start an install that has no answer yet.
        rig->tools->set(QStringLiteral("adb.install.out"), "Success\n");
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice); // accepted on the phone
        // Longer than the five seconds QTRY_COMPARE waits by default, since a poll up to two
        // seconds away, the download and the install all have to fit in.
        QTRY_COMPARE_WITH_TIMEOUT(state->phase(), InstallState::Phase::Installed, 10000);
        QCOMPARE(shownStatus(), QStringLiteral("已安装到 Pixel 7"));
    }

    // Each of two phones, picked by a click, the accessible press action and the keyboard:
    // the pick must reach the tool with that phone's serial (it once read freed memory).
    void severalPhonesPickByModel_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("how");
        const QStringList ways{u"click"_qs, u"press action"_qs, u"Return key"_qs};
        for (int index : {0, 1}) {
            for (const QString &how : ways)
                QTest::addRow("phone %d by %s", index, qPrintable(how)) << index << how;
        }
    }
    void severalPhonesPickByModel()
    {
        QFETCH(int, index);
        QFETCH(QString, how);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kTwoDevices);
        rig->tools->set(QStringLiteral("adb.install.out"),
                        "Performing Streamed Install\nSuccess\n");
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QCOMPARE(state->phase(), InstallState::Phase::Choosing);
        QCOMPARE(shownStatus(), QStringLiteral("连接了多台手机，请选择要安装到哪一台："));
        const QStringList models{u"Pixel 7"_qs, u"sdk gphone64"_qs};
        // Same order as the models: index 1 shows "sdk gphone64" and must reach the tool as
        // emulator-5554. The user sees the model and the tool gets the serial, so a mix-up of the
        // two lists is caught below.
        const QStringList serials{kSerial, u"emulator-5554"_qs};
        QCOMPARE(state->choices(), models);
        QQuickItem *choice = nullptr;
        // The buttons for the choices may be created a little after the phase changes, so the
        // lookup is repeated until it gives an item, and the last result is kept for the steps
        // below.
        QTRY_VERIFY((choice = findItem(rig->host->currentScreen(),
                                       QStringLiteral("installChoice%1").arg(index))));
        QCOMPARE(text(choice), models.at(index));
        if (how == u"click") {
            clickItem(choice);
        } else if (how == u"press action") {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(choice);
            QVERIFY(iface && iface->actionInterface());
            // The button must carry the model as its accessible name, or someone using a screen
            // reader could not tell the phones apart.
            QCOMPARE(iface->text(QAccessible::Name), models.at(index));
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            choice->forceActiveFocus();
            QVERIFY(choice->hasActiveFocus());
            QTest::keyClick(&rig->host->view(), Qt::Key_Return);
        }
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(shownStatus(), QStringLiteral("已安装到 %1").arg(models.at(index)));
        // One install in all, for the chosen serial alone. The option -r lets adb replace an
        // application that is already on the phone.
        QCOMPARE(rig->tools->callsOf(QStringLiteral("install")),
                 (QList<QStringList>{{u"adb"_qs, u"-s"_qs, serials.at(index), u"install"_qs,
                                      u"-r"_qs, savedPath(apk)}}));
    }

    // From the button to the tool's arguments, on the real download manager.
    void installOutcome_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("success") << QByteArray("Performing Streamed Install\nSuccess\n") << 0
                                 << "已安装到 Pixel 7"
                                 << "";
        // Builds the output of a failed adb install around one code. The status must be the
        // sentence for that code and the detail must be the tool's own line, with "<b>" in it to
        // show that markup from a tool is not rendered.
        const auto failure = [](const char *name, const char *code, const QString &reason) {
            const QString line = QStringLiteral("adb: failed to install /x.apk: Failure [%1: "
                                                "<b>details</b>]")
                                     .arg(QLatin1String(code));
            QTest::newRow(name) << ("Performing Streamed Install\n" + line.toUtf8() + "\n") << 1
                                << reason << line;
        };
        failure("downgrade", "INSTALL_FAILED_VERSION_DOWNGRADE",
                QStringLiteral("手机上已有更新的版本，不能降级安装：请先在手机上卸载它。"));
        failure("signatures differ", "INSTALL_FAILED_UPDATE_INCOMPATIBLE",
                QStringLiteral("手机上已装的同一应用签名不同，无法覆盖安装：请先在手机上卸载它。"));
        failure("storage", "INSTALL_FAILED_INSUFFICIENT_STORAGE",
                QStringLiteral("手机存储空间不足：请清理后再试。"));
        failure("abi", "INSTALL_FAILED_NO_MATCHING_ABIS",
                QStringLiteral("这个安装包不支持这台手机的处理器架构。"));
        failure("older sdk", "INSTALL_FAILED_OLDER_SDK",
                QStringLiteral("手机的 Android 版本太低，装不了这个版本。"));
        failure("user restricted", "INSTALL_FAILED_USER_RESTRICTED",
                QStringLiteral("手机拒绝了安装：请在手机上允许通过 USB 安装应用后再试。"));
        failure("aborted", "INSTALL_FAILED_ABORTED", QStringLiteral("安装在手机上被取消了。"));
        failure("canceled by user", "INSTALL_CANCELED_BY_USER",
                QStringLiteral("安装在手机上被取消了。"));
        failure("parse", "INSTALL_PARSE_FAILED_NO_CERTIFICATES",
                QStringLiteral("手机无法解析这个安装包：它可能已损坏或签名有问题。"));
        // A code without a sentence of its own gets the general "安装失败。", and the detail line still
        // tells what adb said.
        failure("unmapped", "INSTALL_FAILED_DUPLICATE_PERMISSION", QStringLiteral("安装失败。"));
        // No "Failure [...]" in this output: the reason has to be recognised from adb's plain
        // message.
        QTest::newRow("unplugged") << QByteArray("adb: device 'R58M12ABCDE' not found\n") << 1
                                   << "找不到这台手机：它可能已断开连接。"
                                   << "adb: device 'R58M12ABCDE' not found";
        // Only the end of a tool's output is kept: the verdict is there.
        const QByteArray progress = "Performing Streamed Install: transferring 42%\n";
        // One line of progress has 46 bytes, so one megabyte makes 1048576 / 46 = 22795 whole
        // lines, just under the full size. For 50 the product is 52428800, which an int holds.
        const auto megabytes = [&](int n) {
            return progress.repeated(int(n * 1024 * 1024 / progress.size()));
        };
        QTest::newRow("50 MB of output, then Success")
            << (megabytes(50) + "Success\n") << 0 << "已安装到 Pixel 7"
            << "";
        QTest::newRow("1 MB of output, then a failure")
            << (megabytes(1) +
                "adb: failed to install /x.apk: Failure [INSTALL_FAILED_OLDER_SDK]\n")
            << 1 << "手机的 Android 版本太低，装不了这个版本。"
            << "adb: failed to install /x.apk: Failure [INSTALL_FAILED_OLDER_SDK]";
    }
    void installOutcome()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.out"), output);
        rig->tools->set(QStringLiteral("adb.install.code"), QByteArray::number(code));
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        QStringList seen;
        // Connected before the click, so the short phases between the button and the result are
        // recorded too; looking at the state now and then could miss them.
        connect(state, &InstallState::changed, state, [&] { seen << state->statusText(); });
        clickItem(item(QStringLiteral("installButton")));
        // Busy from the click on, without waiting. Together with the disabled button below this
        // keeps a second click from starting a second install.
        QVERIFY(state->busy());
        QVERIFY(!item(QStringLiteral("installButton"))->isEnabled());
        QTRY_VERIFY(!state->busy());
        QCOMPARE(shownStatus(), status);
        QCOMPARE(shownDetail(), detail);
        // The detail is text from another program, so it must not be read as rich text, or "<b>"
        // would vanish from it and change its look.
        QCOMPARE(item(QStringLiteral("installDetailText"))->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QVERIFY2(seen.contains(QStringLiteral("下载中 0%")), qPrintable(seen.join(u'|')));
        QVERIFY2(seen.contains(QStringLiteral("安装中")), qPrintable(seen.join(u'|')));
        QCOMPARE(rig->tools->callsOf(QStringLiteral("install")),
                 (QList<QStringList>{
                     {u"adb"_qs, u"-s"_qs, kSerial, u"install"_qs, u"-r"_qs, savedPath(apk)}}));
        QVERIFY(rig->notifier->shown.isEmpty()); // the screen showed it
        QVERIFY(item(QStringLiteral("installButton"))->isEnabled());
        // The fetched package is the install's own: the desktop neither opens nor shows it.
        QVERIFY(rig->opener->opened.isEmpty());
        QVERIFY(rig->opener->shown.isEmpty());
    }

    // The keyboard and assistive technologies reach the third action as a click does.
    void keyboardAndAccessibleActivation_data()
    {
        QTest::addColumn<bool>("accessible");
        QTest::newRow("Return key") << false;
        QTest::newRow("press action") << true;
    }
    void keyboardAndAccessibleActivation()
    {
        QFETCH(bool, accessible);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kNoDevice);
        InstallState *state = openDetail(build(url(QStringLiteral("/p/tarn.apk"))));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        QQuickItem *button = item(QStringLiteral("installButton"));
        // The Tab key has to stop at the button; setting the focus by hand further down would work
        // without that and hide its loss.
        QVERIFY(button->activeFocusOnTab());
        if (accessible) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("安装到手机"));
            QVERIFY(iface->actionInterface());
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            button->forceActiveFocus();
            QVERIFY(button->hasActiveFocus());
            QTest::keyClick(&rig->host->view(), Qt::Key_Return);
        }
        QTRY_COMPARE(state->phase(), InstallState::Phase::NoDevice);
    }

    void iosInstall_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::newRow("success") << QByteArray("Copying...\nInstall: Complete\n") << 0
                                 << "已安装到 iOS 设备 00008110";
        // The user gets a step to take on the phone, found by a word within the tool's error line.
        // The exit code 1 is the same in both failing rows, so it cannot tell them apart.
        QTest::newRow("not trusted")
            << QByteArray("ERROR: Could not connect to lockdownd: PasswordProtected\n") << 1
            << "手机还没有信任这台电脑：请解锁手机并点“信任”。";
        QTest::newRow("not registered")
            << QByteArray("ERROR: Install failed. Got error \"ApplicationVerificationFailed\"\n")
            << 1 << "签名或描述文件不允许装到这台手机上：设备可能还没有登记。";
    }
    void iosInstall()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        QFETCH(QString, status);
        makeRig({QStringLiteral("idevice_id"), QStringLiteral("ideviceinstaller")});
        rig->tools->set(QStringLiteral("idevice_id.list.out"), kUdid.toUtf8() + " (USB)\n");
        rig->tools->set(QStringLiteral("ideviceinstaller.install.out"), output);
        rig->tools->set(QStringLiteral("ideviceinstaller.install.code"), QByteArray::number(code));
        const QString ipa = url(QStringLiteral("/p/tarn.ipa"));
        InstallState *state = openDetail(build(ipa, QStringLiteral("ios")));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_VERIFY(!state->busy());
        QCOMPARE(shownStatus(), status);
        // The phone goes after -u with its full id, not the shortened one of the label, and the
        // package after -i.
        QCOMPARE(rig->tools->callsOf(QStringLiteral("-i")),
                 (QList<QStringList>{
                     {u"ideviceinstaller"_qs, u"-u"_qs, kUdid, u"-i"_qs, savedPath(ipa)}}));
    }

    void aHangingInstallIsStopped()
    {
        // 300 ms keeps the test short, and the message below tells it as 1 second, not as 0.
        makeRig({QStringLiteral("adb")}, /*installTimeoutMs=*/300);
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.hang"), {});
        InstallState *state = openDetail(build(url(QStringLiteral("/p/tarn.apk"))));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        QCOMPARE(shownStatus(),
                 QStringLiteral("安装超过 1 秒没有结束，已停止。请重新插拔手机后再试。"));
        // The tool itself is gone, not left running.
        QFile pidFile(rig->tools->path(QStringLiteral("adb.install.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
        // Text that is no number converts to 0, and kill with pid 0 addresses the test's own
        // process group. That would succeed and say nothing about the tool.
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and only asks whether the process exists. One that has ended
        // but was not yet collected by its parent still counts as existing, so the check is
        // repeated until the service has done that too.
        QTRY_VERIFY(::kill(pid, 0) != 0);
    }

    void aMissingToolFailsToStart()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        InstallState *state = openDetail(build(url(QStringLiteral("/p/tarn.apk"))));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        // The tool goes missing after the phone was listed and its path settled, so the failure
        // comes from starting the process and not from the search for it.
        QVERIFY(QFile::remove(rig->tools->path(QStringLiteral("adb")))); // uninstalled meanwhile
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        QCOMPARE(shownStatus(), QStringLiteral("adb 无法启动。"));
    }

    // An HTML page saved under the package's name never reaches the tool.
    void notAPackageIsRefusedBeforeInstall_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("status");
        // Two different refusals: the first by the HTTP status, the second by the content of a
        // download that succeeded. Each has its own status text.
        QTest::newRow("HTML error page from the server") << "/p/missing.apk"
                                                         << "服务器返回错误（HTTP 404）。";
        QTest::newRow("a PK header and nothing more") << "/p/not-a-package.apk"
                                                      << "服务器返回的不是安装包。";
    }
    void notAPackageIsRefusedBeforeInstall()
    {
        QFETCH(QString, path);
        QFETCH(QString, status);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        InstallState *state = openDetail(build(url(path)));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        QCOMPARE(shownStatus(), status);
        QVERIFY(rig->tools->callsOf(QStringLiteral("install")).isEmpty());
        QCOMPARE(documentFiles(), QStringList()); // nothing of it is left
    }

    // A record that names the package's SHA-256: another package never reaches the tool, also
    // when it is the user's own earlier download.
    void anotherPackageThanTheCataloguesIsNotInstalled()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        // Copied into a record of its own so that the digest can be set on it. The package behind
        // the URL is a proper APK, so the digest is the one thing that can refuse it.
        auto record = std::make_shared<AppArguments>(*build(url(QStringLiteral("/p/tarn.apk"))));
        // 64 characters is the length of a SHA-256 written in hex, so the value is well formed and
        // the failure is a mismatch.
        record->sha256 = QString(64, u'0');
        InstallState *state = openDetail(record);
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        QCOMPARE(shownStatus(), QStringLiteral("校验失败。"));
        QVERIFY(rig->tools->callsOf(QStringLiteral("install")).isEmpty());
        QCOMPARE(documentFiles(), QStringList());
    }

    void aFinishedDownloadIsReusedWhileItsFileIsThere()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.out"), "Success\n");
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(rig->packageRequests, 1);

        clickItem(item(QStringLiteral("installButton")));
        // The phase still says Installed from the first run, so waiting for it alone could succeed
        // at once. The second call in the log shows that the new install has really reached the
        // tool.
        QTRY_COMPARE(rig->tools->callsOf(QStringLiteral("install")).size(), 2);
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(rig->packageRequests, 1); // no second fetch

        // The file was replaced by an error page: refused before any install, and removed, for
        // it was the install's own fetch.
        QFile saved(savedPath(apk));
        QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
        saved.write("<html><body>Service Unavailable</body></html>");
        saved.close();
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        // Another sentence than for a fresh download: here the file on disk is at fault, not the
        // server's answer.
        QVERIFY(shownStatus().startsWith(QStringLiteral("下载的文件不是安装包")));
        QCOMPARE(rig->tools->callsOf(QStringLiteral("install")).size(), 2);
        QVERIFY(!QFileInfo::exists(savedPath(apk)));
        QCOMPARE(documentFiles(), QStringList());

        // Gone: fetched again.
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(rig->packageRequests, 2);
    }

    // The package the user fetched with "下载" is the one installed: no second fetch.
    void theUsersFinishedDownloadIsInstalled()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.out"), "Success\n");
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("downloadButton")));
        // The rig's opener has a handler for APKs, so a download by the button ends with the file
        // being opened. That serves as the sign that the file is complete.
        QTRY_COMPARE(rig->opener->opened.size(), 1); // complete, and opened as asked
        const QString fetched = QDir(rig->documents->path()).filePath(savedFileName(apk));
        QVERIFY(QFileInfo(fetched).isFile());
        QCOMPARE(rig->packageRequests, 1);

        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(rig->packageRequests, 1);
        // The path is the one the "下载" button saved to, not savedPath(apk): the file is used where
        // it lies and is not copied to the install's own name.
        QCOMPARE(
            rig->tools->callsOf(QStringLiteral("install")),
            (QList<QStringList>{{u"adb"_qs, u"-s"_qs, kSerial, u"install"_qs, u"-r"_qs, fetched}}));
    }

    // The user's own download that the install refuses is the user's: it stays.
    void aRefusedDownloadOfTheUsersStays()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        const QString apk = url(QStringLiteral("/p/tarn.apk"));
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("downloadButton")));
        QTRY_COMPARE(rig->opener->opened.size(), 1);
        const QString fetched = QDir(rig->documents->path()).filePath(savedFileName(apk));
        QFile file(fetched);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a package any more");
        file.close();
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Failed);
        QVERIFY(rig->tools->callsOf(QStringLiteral("install")).isEmpty());
        // Reading the same bytes back shows that the file was neither removed nor replaced by a
        // new fetch.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a package any more"));
    }

    // 取消 while the package downloads and while the tool installs it: the install ends as
    // "已取消", the tool's process is gone and nothing the install fetched is left; a package
    // the user fetched stays.
    void cancel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usersDownload");
        QTest::addColumn<int>("phase"); // when 取消 is pressed
        QTest::newRow("while downloading")
            << "/p/slow.apk" << false << int(InstallState::Phase::Downloading);
        QTest::newRow("while installing")
            << "/p/tarn.apk" << false << int(InstallState::Phase::Installing);
        QTest::newRow("while installing the user's download")
            << "/p/tarn.apk" << true << int(InstallState::Phase::Installing);
    }
    void cancel()
    {
        QFETCH(QString, path);
        QFETCH(bool, usersDownload);
        QFETCH(int, phase);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        // Set for each row, though it has no effect on the one cancelled while downloading, which
        // does not get as far as the tool.
        rig->tools->set(QStringLiteral("adb.install.hang"), {});
        const QString apk = url(path);
        InstallState *state = openDetail(build(apk));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        QVERIFY(!state->cancellable());
        if (usersDownload) {
            clickItem(item(QStringLiteral("downloadButton")));
            QTRY_COMPARE(rig->opener->opened.size(), 1);
        }
        // Taken after the user's download, so it holds that file in the third row and is empty in
        // the other two. The comparison at the end covers both rules, what must go and what must
        // stay.
        const QStringList before = documentFiles();
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(int(state->phase()), phase);
        // The phase can change before the work behind it has begun. Waiting for the request or the
        // pid file makes sure that there is something running to cancel.
        if (phase == int(InstallState::Phase::Downloading))
            QTRY_COMPARE(rig->packageRequests, 1); // the request is out, its answer not yet
        else
            QTRY_VERIFY(QFile::exists(rig->tools->path(QStringLiteral("adb.install.pid"))));
        QVERIFY(state->cancellable());

        QQuickItem *cancelButton = item(QStringLiteral("cancelInstallButton"));
        QTRY_VERIFY(cancelButton->isVisible());
        clickItem(cancelButton);
        // The state must end at the click itself, without waiting for the process to die; the
        // drawn text, the process and the files may follow.
        QCOMPARE(state->phase(), InstallState::Phase::Failed);
        QCOMPARE(state->statusText(), QStringLiteral("已取消"));
        QTRY_COMPARE(shownStatus(), QStringLiteral("已取消"));
        QVERIFY(!state->cancellable());
        QVERIFY(!state->busy());
        if (phase == int(InstallState::Phase::Installing)) {
            QFile pidFile(rig->tools->path(QStringLiteral("adb.install.pid")));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
            QVERIFY(pid > 0);
            QTRY_VERIFY(::kill(pid, 0) != 0); // the tool is gone
        }
        // No temporary file and no package of the install's own; the user's stays.
        QTRY_COMPARE(documentFiles(), before);
        QVERIFY(rig->notifier->shown.isEmpty());
        // A late second cancel must change nothing, neither the phase nor the text.
        state->cancel(); // nothing more to stop
        QCOMPARE(state->statusText(), QStringLiteral("已取消"));
    }

    void closingTheScreenLeavesTheInstallRunning_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("installed") << QByteArray("Success\n") << "已安装到 Pixel 7"
                                   << "Tarn股票 RC 11.2.0";
        // The body gets a second line with the reason, since without the screen the notification
        // is the one place where the user learns it.
        QTest::newRow("failed") << QByteArray("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n")
                                << "安装到 Pixel 7 失败"
                                << "Tarn股票 RC 11.2.0\n手机存储空间不足：请清理后再试。";
    }
    void closingTheScreenLeavesTheInstallRunning()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.out"), output);
        // The tool answers only once the screen is gone, however slow the machine.
        rig->tools->set(QStringLiteral("adb.install.gate"), {});
        InstallState *state = openDetail(build(url(QStringLiteral("/p/tarn.apk"))));
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installing);
        orvo::test::context().router().pop();
        QVERIFY(rig->host->waitIdle());
        QCOMPARE(rig->host->depth(), 1);
        // The tool is still held back by the gate, so a notification at this point would have been
        // sent for closing the screen and not for a result.
        QVERIFY(rig->notifier->shown.isEmpty());
        rig->tools->set(QStringLiteral("adb.install.go"), {});
        QTRY_COMPARE(rig->notifier->shown.size(), 1);
        QCOMPARE(rig->notifier->shown[0].first, summary);
        QCOMPARE(rig->notifier->shown[0].second, body);
        QCOMPARE(rig->tools->callsOf(QStringLiteral("install")).size(), 1);
        // With the screen gone nobody watches the phones any more.
        QTRY_COMPARE(rig->devices->findChildren<QProcess *>().size(), 0);
        QVERIFY(!rig->devices->listed());
    }

    // The running install does not belong to the screen: it outlives the first InstallState, and
    // the one made for the same record on reopening must take it up as it is, with the button
    // disabled. The single call in the log at the end shows that reopening started nothing new.
    void reopeningTheScreenShowsTheRunningInstall()
    {
        makeRig({QStringLiteral("adb")});
        rig->tools->set(QStringLiteral("adb.devices.out"), kOneDevice);
        rig->tools->set(QStringLiteral("adb.install.out"), "Success\n");
        rig->tools->set(QStringLiteral("adb.install.gate"), {});
        const auto record = build(url(QStringLiteral("/p/tarn.apk")));
        InstallState *state = openDetail(record);
        QVERIFY(state);
        QTRY_VERIFY(rig->devices->listed());
        clickItem(item(QStringLiteral("installButton")));
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installing);
        orvo::test::context().router().pop();
        QVERIFY(rig->host->waitIdle());
        state = openDetail(record);
        QVERIFY(state);
        QCOMPARE(state->phase(), InstallState::Phase::Installing);
        QCOMPARE(shownStatus(), QStringLiteral("安装中"));
        QVERIFY(!item(QStringLiteral("installButton"))->isEnabled());
        rig->tools->set(QStringLiteral("adb.install.go"), {});
        QTRY_COMPARE(state->phase(), InstallState::Phase::Installed);
        QCOMPARE(shownStatus(), QStringLiteral("已安装到 Pixel 7"));
        QVERIFY(rig->notifier->shown.isEmpty()); // shown on the screen instead
        QCOMPARE(rig->tools->callsOf(QStringLiteral("install")).size(), 1);
    }

    // Notification servers may read the body as markup. The three characters with a meaning there
    // are replaced by their full-width forms, which look alike but are plain text: "&" becomes
    // "＆".
    void notificationTextsAreInert()
    {
        QCOMPARE(DBusInstallNotifier::inert(QStringLiteral("<b>a & b</b>")),
                 QStringLiteral("＜b＞a ＆ b＜/b＞"));
    }
};

QTEST_MAIN(TestDevices)
#include "tst_devices.moc"
