// The catalogue server's pages for browsers: what a phone shows when it scans a build's QR
// code. A real server on 127.0.0.1 (and one over HTTPS on the same folder), builds uploaded as
// CI uploads them. Pages are read back with html5lib's strict parser
// (tests/support/htmlcheck.py: the HTML standard's parsing algorithm, any parse error fails)
// and loaded in headless Chromium through chromedriver, at a phone's viewport.
#include "catalogueServer.h"
#include "packageFacts.h"
#include "support/httpClient.h"
#include "support/packageFiles.h"
#include "support/pgcluster.h"
#include "support/rawHttp.h"
#include "util/var.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <unistd.h>

using namespace orvo;
using namespace orvo::server;
using orvo::test::HttpAnswer;
using orvo::test::HttpClient;
using orvo::test::readAll;
using orvo::test::variant;

namespace {

// What Chromium sends when it opens a page.
constexpr char kBrowserAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
    "*/*;q=0.8,application/signed-exchange;v=b3;q=0.7";
// Compared with the whole header, so a change in the wording or order of the directives must be
// made here too. There is no script-src, so scripts fall under default-src 'none' and none may
// run.
constexpr char kPolicy[] = "default-src 'none'; style-src 'self'; img-src 'self' data:; "
                           "frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Catalogue texts that would run or spoof if a page took them as markup, and what the page
// must show instead: the same characters, but direction, zero-width and control characters
// replaced by U+FFFD.
struct Hostile
{
    // Also the tag of the data row and, through it, part of the saved page's file name, so it has
    // to be unique.
    const char *name;
    QString text;
    QString shown;
};
// Read by the row-by-row test and by joined(), which puts all the texts into one build, so a new
// row is covered in both.
const QList<Hostile> &hostileTexts()
{
    // The entities row fails if & is left unescaped, because the page would then show a bare <b>.
    // The placeholders row fails if the text passes through a later QString::arg(), which would
    // fill in %1.
    static const QList<Hostile> rows = {
        {"script", u"<script>alert(\"x\")</script>"_qs, u"<script>alert(\"x\")</script>"_qs},
        {"event handler", u"<img src=x onerror=\"alert(1)\">"_qs,
         u"<img src=x onerror=\"alert(1)\">"_qs},
        {"attribute break-out", u"\" onmouseover=\"alert(1)\" x='"_qs,
         u"\" onmouseover=\"alert(1)\" x='"_qs},
        {"javascript link", u"<a href=\"javascript:alert(1)\">点我安装</a>"_qs,
         u"<a href=\"javascript:alert(1)\">点我安装</a>"_qs},
        {"svg onload", u"<svg/onload=alert(1)>"_qs, u"<svg/onload=alert(1)>"_qs},
        {"closing the page", u"</bdi></dd></dl></section><script>alert(1)</script>"_qs,
         u"</bdi></dd></dl></section><script>alert(1)</script>"_qs},
        {"entities", u"&lt;b&gt; &amp; &#x27;"_qs, u"&lt;b&gt; &amp; &#x27;"_qs},
        {"right-to-left override", u"\u202Ekpa.exe"_qs, u"\uFFFDkpa.exe"_qs},
        {"isolates and zero width", u"release\u2066/main\u2069 1.0\u200B.0\uFEFF"_qs,
         u"release\uFFFD/main\uFFFD 1.0\uFFFD.0\uFFFD"_qs},
        {"controls", u"a\u0001b\u007Fc"_qs, u"a\uFFFDb\uFFFDc"_qs},
        {"placeholders", u"%1 %2 %99 %L1"_qs, u"%1 %2 %99 %L1"_qs},
    };
    return rows;
}

// tests/support/htmlcheck.py over some pages: one report per page. Debian's python3 (with
// python3-html5lib) first, then whichever is on the path.
QJsonArray checkHtml(const QStringList &files, QString *problem)
{
    // The folder comes from the build as a macro, so the test can run from any working directory.
    const QString script = QStringLiteral(ORVO_TEST_SUPPORT_DIR) + u"/htmlcheck.py"_qs;
    for (const QString &python : {u"/usr/bin/python3"_qs, u"python3"_qs}) {
        QProcess process;
        process.start(python, QStringList{script} + files);
        // A missing interpreter, a timeout and a non-zero exit all lead to the next candidate. The
        // problem text may still hold the first one's error after the second has succeeded, so
        // callers go by the array and not by the text.
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            *problem = QString::fromUtf8(process.readAllStandardError()).trimmed();
            continue;
        }
        return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    }
    // Empty when neither interpreter gave a report; callers skip their checks then.
    return {};
}

// Headless Chromium driven over WebDriver (chromedriver), with the viewport, pointer and user
// agent of a phone 360 px wide.
class Browser
{
public:
    // The session is deleted first, because that is what makes chromedriver close its Chromium;
    // killing the driver straight away could leave the browser running. The wait keeps QProcess
    // from being destroyed while its process is still alive.
    ~Browser()
    {
        if (!m_session.isEmpty())
            call("DELETE", QString());
        if (m_driver.state() != QProcess::NotRunning) {
            m_driver.kill();
            m_driver.waitForFinished(10000);
        }
    }

    // Empty when a session runs, else why not.
    QString start(const QString &chromium, const QString &chromedriver)
    {
        // One stream for both channels, so that the port line is found on either and a failure
        // text holds everything the driver said.
        m_driver.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets chromedriver take a free port, which it then prints; a fixed one could be in
        // use.
        m_driver.start(chromedriver, {u"--port=0"_qs});
        QByteArray out;
        // From "successfully on port 40123" this captures 40123.
        static const QRegularExpression started(u"successfully on port (\\d+)"_qs);
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
            [&] {
                // Output can arrive in pieces, so it is collected and the whole of it is searched
                // each time.
                out += m_driver.readAll();
                match = started.match(QString::fromUtf8(out));
                // Also stops when the driver has exited, instead of waiting out the 30 s.
                return match.hasMatch() || m_driver.state() == QProcess::NotRunning;
            },
            30000);
        if (!match.hasMatch())
            return u"chromedriver did not start: "_qs + QString::fromUtf8(out);
        m_port = quint16(match.captured(1).toUInt());
        QJsonArray arguments{u"--headless=new"_qs, u"--disable-gpu"_qs,
                             u"--disable-dev-shm-usage"_qs, u"--no-first-run"_qs};
        if (::geteuid() == 0) // Chromium refuses to run as root with its sandbox
            arguments.append(u"--no-sandbox"_qs);
        const QJsonObject options{{u"binary"_qs, chromium}, {u"args"_qs, arguments}};
        // Certificate errors are accepted because the HTTPS server of these tests uses a
        // self-signed certificate.
        const QJsonObject capabilities{
            {u"alwaysMatch"_qs, QJsonObject{{u"browserName"_qs, u"chrome"_qs},
                                            {u"acceptInsecureCerts"_qs, true},
                                            {u"goog:chromeOptions"_qs, options}}}};
        // The one call made without a session id: the answer to it supplies the id that later
        // calls put in their path.
        const QJsonValue session =
            call("POST", QString(), {{u"capabilities"_qs, capabilities}}, /*newSession=*/true);
        m_session = session.toObject().value(u"sessionId"_qs).toString();
        // Without an id the answer holds WebDriver's error, which is passed on as the reason.
        if (m_session.isEmpty())
            return u"no Chromium session: "_qs +
                   QString::fromUtf8(QJsonDocument(session.toObject()).toJson());
        // Every page from now on records any alert and any script the policy stops, before
        // its own content runs.
        devTools(
            u"Page.addScriptToEvaluateOnNewDocument"_qs,
            {{u"source"_qs,
              u"window.__orvo = {alerts: [], blocked: []};"
              "for (const f of ['alert', 'confirm', 'prompt', 'print'])"
              "  window[f] = (...a) => window.__orvo.alerts.push(f + '(' + a.join() + ')');"
              "document.addEventListener('securitypolicyviolation',"
              "  e => window.__orvo.blocked.push(e.violatedDirective + ' ' + e.blockedURI));"_qs}});
        // The phone settings stay in force for the pages opened later, until desktop() changes
        // them.
        phone();
        return {};
    }

    // A phone's viewport (360 x 760 at twice the pixels), touch and user agent.
    void phone()
    {
        // With "mobile" set, Chromium obeys the page's viewport meta tag as a phone does. A page
        // without that tag would be laid out wider than 360 and fail the width check.
        devTools(u"Emulation.setDeviceMetricsOverride"_qs, {{u"width"_qs, 360},
                                                            {u"height"_qs, 760},
                                                            {u"deviceScaleFactor"_qs, 2},
                                                            {u"mobile"_qs, true}});
        devTools(u"Emulation.setTouchEmulationEnabled"_qs,
                 {{u"enabled"_qs, true}, {u"maxTouchPoints"_qs, 5}});
        devTools(
            u"Emulation.setUserAgentOverride"_qs,
            {{u"userAgent"_qs, u"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
                               "(KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36"_qs}});
    }
    // A desktop browser's window.
    void desktop()
    {
        // The user agent set by phone() stays, so a difference between the two views comes from
        // the size, scale and touch settings.
        devTools(u"Emulation.setDeviceMetricsOverride"_qs, {{u"width"_qs, 1280},
                                                            {u"height"_qs, 800},
                                                            {u"deviceScaleFactor"_qs, 1},
                                                            {u"mobile"_qs, false}});
        devTools(u"Emulation.setTouchEmulationEnabled"_qs, {{u"enabled"_qs, false}});
    }

    // Sends one WebDriver command and returns the "value" member of the answer. On failure that
    // member describes the error, so callers find the fields they expect missing.
    QJsonValue call(const QByteArray &verb, const QString &path, const QJsonObject &body = {},
                    bool newSession = false)
    {
        QUrl url(u"http://127.0.0.1:%1/session"_qs.arg(m_port));
        // With session ab12 and path /url this gives /session/ab12/url; an empty path addresses
        // the session itself, as the destructor does.
        if (!newSession)
            url.setPath(url.path() + u'/' + m_session + path);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // Every verb but GET carries a JSON object, an empty one where there are no parameters,
        // since WebDriver refuses a POST without it.
        QNetworkReply *reply = m_manager.sendCustomRequest(
            request, verb, verb == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        return test::finish(reply, 90000).json().value(u"value"_qs);
    }
    QJsonValue devTools(const QString &command, const QJsonObject &parameters)
    {
        // chromedriver's own addition to WebDriver, which passes a DevTools command through to
        // Chromium.
        return call("POST", u"/goog/cdp/execute"_qs,
                    {{u"cmd"_qs, command}, {u"params"_qs, parameters}});
    }
    // By default WebDriver answers this command when the page has loaded, so look() can follow at
    // once.
    void open(const QString &url) { call("POST", u"/url"_qs, {{u"url"_qs, url}}); }
    // The script is the body of a function: without a "return" the result is null. The argument
    // list is required even when it is empty.
    QJsonValue run(const QString &script)
    {
        return call("POST", u"/execute/sync"_qs,
                    {{u"script"_qs, script}, {u"args"_qs, QJsonArray()}});
    }
    // A PNG of the element a CSS selector finds.
    QByteArray screenshot(const QString &selector)
    {
        // The selector is placed inside a single-quoted JavaScript string, so it must not contain
        // a single quote.
        run(u"document.querySelector('%1').scrollIntoView({block: 'center'})"_qs.arg(selector));
        // The element is first turned into a WebDriver reference, an object whose one key is fixed
        // by the standard; the screenshot is then requested by that reference.
        const QString element = call("POST", u"/element"_qs,
                                     {{u"using"_qs, u"css selector"_qs}, {u"value"_qs, selector}})
                                    .toObject()
                                    .value(u"element-6066-11e4-a52e-4f735466cecf"_qs)
                                    .toString();
        // WebDriver sends the PNG as base64 text.
        return QByteArray::fromBase64(
            call("GET", u"/element/"_qs + element + u"/screenshot"_qs).toString().toLatin1());
    }
    // What a test reads from a page that is loaded.
    QJsonObject look()
    {
        // One script reads everything, so the values belong to the same moment. A missing element
        // gives null or 0 and not a script error. "overflow" above 0 means the page scrolls
        // sideways. The "/" after the origin in "foreign" keeps port 80801 from counting as port
        // 8080. A null "alerts" or "blocked" means that the recorder did not run.
        return run(uR"(
const q = s => document.querySelector(s);
const text = s => q(s) ? q(s).textContent : null;
const install = q('#install');
return {
  title: document.title,
  lang: document.documentElement.lang,
  install: install ? install.getAttribute('href') : null,
  installText: install ? install.textContent : null,
  installHeight: install ? install.getBoundingClientRect().height : 0,
  unavailable: text('#install-unavailable'),
  name: text('#build-name'), branch: text('#branch'), notes: text('#notes'),
  builds: text('#builds'),
  scripts: document.scripts.length,
  handlers: [...document.querySelectorAll('*')]
      .filter(e => [...e.attributes].some(a => a.name.toLowerCase().startsWith('on'))).length,
  width: window.innerWidth,
  overflow: document.documentElement.scrollWidth - window.innerWidth,
  qr: q('#qr') ? getComputedStyle(q('#qr')).display : null,
  qrWidth: q('#qr-code') ? q('#qr-code').getBoundingClientRect().width : 0,
  styled: getComputedStyle(document.body).backgroundColor,
  foreign: performance.getEntriesByType('resource').map(e => e.name)
      .filter(n => !n.startsWith(location.origin + '/')),
  alerts: window.__orvo ? window.__orvo.alerts : null,
  blocked: window.__orvo ? window.__orvo.blocked : null,
};)"_qs)
            .toObject();
    }

private:
    QProcess m_driver;
    // 0 until start() has read the port from the driver's output.
    quint16 m_port = 0;
    // Empty means no session: start() reports failure by it and the destructor then has nothing to
    // close.
    QString m_session;
    QNetworkAccessManager m_manager;
};

// Anything that is not an array gives an empty list. A missing recorder would therefore look like
// "nothing blocked", which is why the browser test first proves that the recorder works.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

// initTestCase() starts the servers and uploads three builds that the tests share. The order of
// the slots matters: everyPageIsValidHtml() pages through tarn/Feature, which is filled by the
// rows of catalogueTextIsShownAsWritten() before it, so it cannot be run alone.
class TestInstallPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_root;
    // Both servers are declared after the temporary folder and so are destroyed before it is
    // removed.
    std::unique_ptr<CatalogueServer> m_server; // plain HTTP
    std::unique_ptr<CatalogueServer> m_https;  // the same folder over HTTPS, when openssl is here
    // The token in clear, as a client sends it; the server's index is given its SHA-256.
    QByteArray m_token;
    QByteArray m_apk;
    // Number of the last APK upload. Each upload takes the next one, so no two packages are made
    // from the same number.
    int m_variant = 0;
    HttpClient m_http{HttpClient::Redirects::Keep}; // a redirect is an answer to check
    // The records as the upload answers gave them; the tests take links and times from here.
    QJsonObject m_android, m_ios, m_hostile;

    QUrl url(const QString &path, const CatalogueServer *server = nullptr) const
    {
        // A relative path is resolved against the base URL, and a path with a leading slash, as
        // path() returns it, replaces the base's path. Without a server given, the plain one is
        // used.
        return (server ? server : m_server.get())->baseUrl().resolved(QUrl(path));
    }
    QJsonObject upload(const QByteArray &package, const char *fileName,
                       QList<std::pair<QByteArray, QByteArray>> fields)
    {
        const HttpAnswer answer =
            m_http.upload(m_server->baseUrl(), m_token, package, fields, fileName);
        // A refused upload only warns here. The caller notices it by the missing "id" in the
        // record.
        if (answer.status != 201)
            qWarning("upload: %d %s", answer.status, answer.body.constData());
        return answer.json();
    }
    QJsonObject uploadApk(QList<std::pair<QByteArray, QByteArray>> fields)
    {
        // Counted up before use, so the first upload is variant 1.
        return upload(variant(m_apk, ++m_variant), "app.apk", fields);
    }
    static QString path(const QJsonObject &record, const char *link)
    {
        // Keeps just the path of a record's link, such as /b/12, so that url() can ask for the
        // same page from either server.
        return QUrl(record.value(u"links"_qs).toObject().value(QLatin1String(link)).toString())
            .path();
    }
    // A page as a browser gets it, saved for htmlcheck.py.
    QString save(const QUrl &page, const QString &name, int status = 200)
    {
        // The browser's Accept header is needed to get the page; without it a build's address
        // answers with JSON.
        const HttpAnswer answer = m_http.get(page, {{"Accept", kBrowserAccept}});
        // An unexpected status warns and the body is saved all the same, so the HTML check still
        // sees what was sent.
        if (answer.status != status)
            qWarning("%s: status %d", qPrintable(page.toString()), answer.status);
        // Each name makes its own file, page-android.html for "android"; a name used twice would
        // overwrite the earlier page.
        const QString file = m_temp.path() + u"/page-"_qs + name + u".html"_qs;
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(answer.body) != answer.body.size())
            qWarning("cannot write %s", qPrintable(file));
        return file;
    }

    // The member pointer selects the uploaded or the expected form. Both are joined in the same
    // row order, so one can be compared with the other.
    static QString joined(QString Hostile::*member)
    {
        QStringList texts;
        for (const Hostile &row : hostileTexts())
            texts.append(row.*member);
        return texts.join(u'\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class.
        if (!test::canMakeTestPackages())
            QSKIP("needs aapt, android-framework-res and plistutil (scripts/setup.sh test)");
        QVERIFY(m_temp.isValid());
        const QString packages = m_temp.path() + u"/packages"_qs;
        const QString made = test::makeTestPackages(packages);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        m_apk = readAll(packages + u"/good.apk"_qs);

        m_root = m_temp.path() + u"/root"_qs;
        QDir().mkpath(m_root);
        ServerConfig config;
        config.root = m_root;
        config.database = orvo::test::freshDatabase();
        // The system picks a free port; baseUrl() tells which.
        config.port = 0;
        // Small, so that the eleven builds in tarn/Feature fill four pages and page 2 has a
        // neighbour on both sides.
        config.pageSize = 3;
        m_server = std::make_unique<CatalogueServer>(config);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_token = "orvo_test_pages";
        Token token;
        token.name = u"pages"_qs;
        // Covers the two product lines the tests upload to.
        token.tabs = {u"tarn"_qs, u"mirel"_qs};
        // Hashed from the same bytes that the uploads send; a difference between the two would
        // have them refused.
        QVERIFY(m_server->store().index().addToken(
            token, QCryptographicHash::hash(m_token, QCryptographicHash::Sha256), &error));

        // Must stay the first APK upload: the download check compares the body with variant 1. It
        // is also the sole build in tarn/RC, so that channel's latest build is known.
        m_android = uploadApk({{"tab", "tarn"},
                               {"env", "RC"},
                               {"notes", "- 行情页支持横屏\n- 修复登录\n"},
                               {"branch", "release/11.3"}});
        // An iOS build in a product line of its own. Mirel gets nothing in RC, which later gives a
        // "latest" that does not exist.
        m_ios = upload(readAll(packages + u"/good-binary.ipa"_qs), "Mirel.ipa",
                       {{"tab", "mirel"}, {"env", "Test"}, {"notes", "- 首页改版\n"}});
        // Every hostile text at once, and a branch that is one long word.
        m_hostile =
            uploadApk({{"tab", "tarn"},
                       {"env", "Test"},
                       {"buildName", joined(&Hostile::text).replace(u'\n', u' ').toUtf8()},
                       {"branch", "feature/" + QByteArray(300, 'x') + "<script>alert(2)</script>"},
                       {"notes", joined(&Hostile::text).toUtf8()}});
        // Without these three records the tests that follow would be asking for empty links.
        QVERIFY(m_android.contains(u"id"_qs) && m_ios.contains(u"id"_qs) &&
                m_hostile.contains(u"id"_qs));

        // The same folder over HTTPS, with a certificate of its own.
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_qs);
        // m_https stays null, and the tests that need it skip or leave out that part.
        if (openssl.isEmpty())
            return;
        QProcess ssl;
        ssl.setWorkingDirectory(m_temp.path());
        // A self-signed certificate with an unencrypted key, so no passphrase is asked for. The
        // address is in subjectAltName because clients match an IP address there and not in the
        // common name.
        ssl.start(openssl,
                  {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
                   u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-keyout"_qs, u"tls.key"_qs,
                   u"-out"_qs, u"tls.pem"_qs, u"-days"_qs, u"2"_qs, u"-subj"_qs,
                   u"/CN=127.0.0.1"_qs, u"-addext"_qs, u"subjectAltName=IP:127.0.0.1"_qs});
        QVERIFY(ssl.waitForFinished(60000) && ssl.exitCode() == 0);
        // The rest of the configuration is reused: the same folder and database make the builds
        // uploaded over HTTP visible here, and port 0 gives this server a port of its own.
        config.tlsCert = readAll(m_temp.path() + u"/tls.pem"_qs);
        config.tlsKey = readAll(m_temp.path() + u"/tls.key"_qs);
        m_https = std::make_unique<CatalogueServer>(config);
        QVERIFY2(m_https->start(&error), qPrintable(error));
    }

    void browsersGetAPageOthersTheRecord_data()
    {
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<bool>("page");
        QTest::newRow("desktop program") << QByteArray("application/json") << false;
        QTest::newRow("no Accept") << QByteArray() << false;
        QTest::newRow("curl") << QByteArray("*/*") << false;
        QTest::newRow("browser") << QByteArray(kBrowserAccept) << true;
        // JSON has the default weight of 1 and so wins over HTML at 0.5.
        QTest::newRow("JSON preferred") << QByteArray("application/json, text/html;q=0.5") << false;
        // A weight of 0 refuses HTML outright, and the wildcard after it must not bring it back.
        QTest::newRow("HTML refused") << QByteArray("text/html;q=0, */*") << false;
    }
    void browsersGetAPageOthersTheRecord()
    {
        QFETCH(QByteArray, accept);
        QFETCH(bool, page);
        const HttpAnswer build = m_http.get(url(path(m_android, "build")), {{"Accept", accept}});
        QCOMPARE(build.status, 200);
        if (!page) {
            QCOMPARE(build.headers.value("content-type"), "application/json");
            // The whole record is compared, so a later read must equal what the upload answered.
            QCOMPARE(build.json(), m_android);
        } else {
            QCOMPARE(build.headers.value("content-type"), "text/html; charset=utf-8");
            QCOMPARE(build.headers.value("content-security-policy"), kPolicy);
            QCOMPARE(build.headers.value("x-content-type-options"), "nosniff");
            QVERIFY(build.body.startsWith("<!DOCTYPE html>"));
            // The page cannot know the phone's zone: its time says it is UTC.
            const QString at = m_android.value(u"uploadedAt"_qs).toString();
            // The time comes from uploadedAt, or from createTime when the record has none.
            const QDateTime uploaded = QDateTime::fromString(
                at.isEmpty() ? m_android.value(u"createTime"_qs).toString() : at,
                Qt::ISODateWithMs);
            QVERIFY(uploaded.isValid());
            // Built from the record in UTC and to the minute. The closing tag is part of the
            // expected text, so the zone must be the last thing inside the time element.
            const QByteArray shown =
                uploaded.toUTC().toString(u"yyyy-MM-dd HH:mm"_qs).toUtf8() + " (UTC)</time>";
            QVERIFY2(build.body.contains(shown), shown.constData());
        }
        // The newest of a channel: its build's page for a browser, its package for the rest.
        const HttpAnswer latest = m_http.get(url(u"l/tarn/RC/latest"_qs), {{"Accept", accept}});
        // m_http keeps redirects, so the 302 and its target can be looked at instead of being
        // followed.
        QCOMPARE(latest.status, 302);
        QCOMPARE(latest.headers.value("location"), m_android.value(u"links"_qs)
                                                       .toObject()
                                                       .value(page ? u"build"_qs : u"package"_qs)
                                                       .toString()
                                                       .toUtf8());
        // A download is a download whoever asks.
        const HttpAnswer download =
            m_http.get(url(path(m_android, "build") + u"?download=1"_qs), {{"Accept", accept}});
        // The APK's exact bytes even for the browser's Accept header, which would otherwise get
        // the page at this address.
        QCOMPARE(download.body, variant(m_apk, 1));
        const HttpAnswer start = m_http.get(url(u"/"_qs), {{"Accept", accept}});
        QCOMPARE(start.headers.value("content-type"),
                 page ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
        // Whatever form these URLs took, a cache learns that Accept chose it; a build that is
        // not there is no exception.
        const HttpAnswer gone = m_http.get(url(u"b/999999"_qs), {{"Accept", accept}});
        QCOMPARE(gone.status, 404);
        for (const HttpAnswer *answer : {&build, &latest, &start, &gone})
            QCOMPARE(answer->headers.value("vary"), "Accept");
        // The page's one stylesheet, whatever the Accept header, and revalidated.
        const HttpAnswer css = m_http.get(url(u"static/page.css"_qs), {{"Accept", accept}});
        QCOMPARE(css.status, 200);
        QCOMPARE(css.headers.value("content-type"), "text/css; charset=utf-8");
        QCOMPARE(css.headers.value("x-content-type-options"), "nosniff");
        QVERIFY(css.body.contains(".install"));
        // Sending the ETag back must give 304, so a browser can check its copy without loading the
        // stylesheet again.
        QCOMPARE(m_http
                     .get(url(u"static/page.css"_qs),
                          {{"Accept", accept}, {"If-None-Match", css.headers.value("etag")}})
                     .status,
                 304);
    }

    // Only HTTPS answers tell a browser to keep to HTTPS.
    void httpsAnswersCarryStrictTransportSecurity()
    {
        // The plain server must not send the header.
        QVERIFY(!m_http.get(url(u"catalogue?tab=tarn&env=RC"_qs)).headers.contains(
            "strict-transport-security"));
        const QString curl = QStandardPaths::findExecutable(u"curl"_qs);
        if (!m_https || curl.isEmpty())
            QSKIP("needs openssl and curl");
        // One address that answers with data and one that is not found, so the header is checked
        // on errors too.
        for (const QString &path : {u"catalogue?tab=tarn&env=RC"_qs, u"b/999999"_qs}) {
            QProcess head;
            // -k accepts the self-signed certificate, the body is thrown away, and "-D -" writes
            // the header fields to standard output.
            head.start(curl, {u"-ksS"_qs, u"-o"_qs, u"/dev/null"_qs, u"-D"_qs, u"-"_qs,
                              url(path, m_https.get()).toString()});
            QVERIFY(head.waitForFinished(30000));
            // Field names are case-insensitive, so everything is lowered before the search.
            const QByteArray fields = head.readAllStandardOutput().toLower();
            QVERIFY2(fields.contains("strict-transport-security: max-age=31536000"),
                     fields.constData());
        }
    }

    // A priority string GnuTLS does not take stops the start, naming where it goes wrong,
    // rather than leaving a server that offers whatever GnuTLS defaults to.
    void aWrongTlsPriorityStopsTheStart()
    {
        if (!m_https)
            QSKIP("needs openssl");
        ServerConfig config;
        config.root = m_root;
        // A database, folder and certificate that would work, so that the priority string is the
        // one thing that can stop the start.
        config.database = orvo::test::freshDatabase();
        config.port = 0;
        config.tlsCert = readAll(m_temp.path() + u"/tls.pem"_qs);
        config.tlsKey = readAll(m_temp.path() + u"/tls.key"_qs);
        // The first part is a keyword GnuTLS knows and the second names a version it does not, so
        // the error has a definite place to point to.
        config.tlsPriority = "SECURE:+VERS-TLS9.9";
        CatalogueServer wrong(config);
        QString error;
        QVERIFY(!wrong.start(&error));
        // The message must name both the setting and the part that was refused.
        QVERIFY2(error.contains(u"priority"_qs) && error.contains(u"VERS-TLS9.9"_qs),
                 qPrintable(error));
    }

    // RFC 6750's scheme name is case-insensitive: "bearer" and "BEARER" are Bearer; another
    // scheme is not.
    void theBearerSchemeIsTakenInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<int>("status");
        QTest::newRow("Bearer") << QByteArray("Bearer") << 404;
        QTest::newRow("bearer") << QByteArray("bearer") << 404;
        QTest::newRow("BEARER") << QByteArray("BEARER") << 404;
        QTest::newRow("Basic") << QByteArray("Basic") << 401;
        // The scheme has to match as a whole word: one that merely begins with Bearer is refused.
        QTest::newRow("Bearerx") << QByteArray("Bearerx") << 401;
    }
    void theBearerSchemeIsTakenInAnyCase()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(int, status);
        // A build that is not there: a known token reaches 404, anything else stops at 401.
        const test::RawAnswer answer =
            test::raw(quint16(m_server->baseUrl().port()),
                      "DELETE /api/v1/builds/999999 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Authorization: " + scheme + ' ' + m_token +
                          "\r\nConnection: close\r\n\r\n",
                      10000);
        QCOMPARE(answer.status, status);
    }

    // The phone's install prompt shows the manifest's title: no control or direction
    // characters get there, whatever the package calls itself.
    void theManifestTitleIsPlainText()
    {
        // Direction marks, control characters and the line separator are dropped here, where the
        // pages would show U+FFFD for some of them. The ordinary space stays, which leaves "Mirel
        // 测试!".
        const QByteArray manifest =
            installManifest(u"https://h.test/a.ipa"_qs, u"com.orvo.x"_qs, u"1.0"_qs,
                            u"Mi\u202Erel\u2066 \u200F测试\u0007\u0085\u2028!"_qs);
        QVERIFY2(manifest.contains("<string>Mirel 测试!</string>"), manifest.constData());
    }

    void catalogueTextIsShownAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The tag reappears in the saved file's name, so a failing page can be told from the
        // others.
        for (const Hostile &row : hostileTexts())
            QTest::newRow(row.name) << row.text << row.shown;
    }
    void catalogueTextIsShownAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The same text goes into three fields, since each has its own place on the page. The
        // Feature channel keeps these builds away from those of initTestCase() and fills the list
        // that is paged later.
        const QJsonObject record = uploadApk({{"tab", "tarn"},
                                              {"env", "Feature"},
                                              {"buildName", text.toUtf8()},
                                              {"branch", text.toUtf8()},
                                              {"notes", text.toUtf8()}});
        QVERIFY(record.contains(u"id"_qs));
        QString problem;
        const QJsonArray reports = checkHtml(
            {save(url(path(record, "build")), QString::fromLatin1(QTest::currentDataTag()))},
            &problem);
        if (reports.isEmpty())
            QSKIP(qPrintable(u"no html5lib (python3-html5lib): "_qs + problem));
        const QJsonObject report = reports.at(0).toObject();
        // The report has to carry "error" as an explicit null: isNull() is false for a key that is
        // missing, so an incomplete report fails as well.
        QVERIFY2(report.value(u"error"_qs).isNull(),
                 qPrintable(report.value(u"error"_qs).toString()));
        // Keyed by element id and read after parsing, so entities are already resolved and the
        // comparison is with what a reader sees.
        const QJsonObject texts = report.value(u"texts"_qs).toObject();
        QCOMPARE(texts.value(u"build-name"_qs).toString(), shown);
        QCOMPARE(texts.value(u"branch"_qs).toString(), shown);
        QCOMPARE(texts.value(u"notes"_qs).toString(), shown);
        // The build's name comes first in the title, followed by the separator.
        QVERIFY(report.value(u"title"_qs).toString().startsWith(shown + u" · "_qs));
        // No script element and no on... attribute may come out of the parser, even when the text
        // spells one.
        QCOMPARE(report.value(u"scripts"_qs).toInt(), 0);
        QCOMPARE(report.value(u"handlers"_qs).toInt(), 0);
        // A text that holds a javascript: link must not have become a link of the page.
        for (const QString &link : strings(report.value(u"links"_qs)))
            QVERIFY2(!link.contains(u"javascript"_qs, Qt::CaseInsensitive), qPrintable(link));
    }

    void everyPageIsValidHtml()
    {
        // The checks below pick reports by position: 1 is the RC list and 2 the second page of
        // Feature, so new pages belong at the end. Addresses that do not exist are included
        // because their 404 pages are HTML as well.
        QStringList files = {
            save(url(u"/"_qs), u"start"_qs),
            save(url(u"l/tarn/RC"_qs), u"list"_qs),
            save(url(u"l/tarn/Feature?page=2"_qs), u"list-2"_qs),
            save(url(u"l/tarn/Feature?page=99"_qs), u"list-past-end"_qs),
            save(url(u"l/tarn/%E6%9C%80%E6%96%B0"_qs), u"list-latest"_qs),
            save(url(path(m_android, "build")), u"android"_qs),
            save(url(path(m_ios, "build")), u"ios"_qs),
            save(url(path(m_hostile, "build")), u"hostile"_qs),
            save(url(u"b/999999"_qs), u"no-build"_qs, 404),
            save(url(u"l/nothing/RC"_qs), u"no-line"_qs, 404),
            save(url(u"l/mirel/RC/latest"_qs), u"no-latest"_qs, 404),
        };
        QString problem;
        const QJsonArray reports = checkHtml(files, &problem);
        if (reports.isEmpty())
            QSKIP(qPrintable(u"no html5lib (python3-html5lib): "_qs + problem));
        // One report for each page, in the order given; the positions used below depend on it.
        QCOMPARE(reports.size(), files.size());
        for (const QJsonValue &value : reports) {
            const QJsonObject report = value.toObject();
            const QString file = report.value(u"file"_qs).toString();
            QVERIFY2(report.value(u"error"_qs).isNull(),
                     qPrintable(file + u": "_qs + report.value(u"error"_qs).toString()));
            QCOMPARE(report.value(u"lang"_qs).toString(), u"zh-CN"_qs);
            QCOMPARE(report.value(u"scripts"_qs).toInt(), 0);
        }
        // The list links each build's page; it is paged, newest (the highest id) first.
        QVERIFY(strings(reports.at(1)[u"links"_qs]).contains(path(m_android, "build")));
        const QStringList links = strings(reports.at(2)[u"links"_qs]);
        QList<int> ids;
        for (const QString &link : links) {
            // From /b/12, mid(3) leaves 12. Other links, such as those to the neighbouring pages,
            // are passed over.
            if (link.startsWith(u"/b/"_qs))
                ids.append(link.mid(3).toInt());
        }
        // Also guards the next line, which reads three entries.
        QCOMPARE(ids.size(), 3); // the page size
        QVERIFY2(ids[0] > ids[1] && ids[1] > ids[2], qPrintable(links.join(u' ')));
        // The first page is linked without a page number, so it has one address.
        QVERIFY(links.contains(u"/l/tarn/Feature"_qs));        // the page before
        // Page 3 exists when the channel has at least seven builds; the rows of the earlier test
        // supply eleven.
        QVERIFY(links.contains(u"/l/tarn/Feature?page=3"_qs)); // the page after
    }

    void phonePagesInChromium()
    {
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_qs);
        const QString chromedriver = QStandardPaths::findExecutable(u"chromedriver"_qs);
        if (chromium.isEmpty() || chromedriver.isEmpty())
            QSKIP("needs chromium and chromium-driver (scripts/setup.sh test)");
        // On a loaded machine chromedriver's first start can fail (its port, a browser slow to
        // come up): it gets one more try, as a person would start it again.
        std::optional<Browser> session;
        QString why;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // emplace() destroys the Browser of a failed try first, which kills its driver before
            // a new one is started.
            session.emplace();
            why = session->start(chromium, chromedriver);
            if (why.isEmpty())
                break;
            qWarning("chromedriver, try %d: %s", attempt + 1, qPrintable(why));
        }
        QVERIFY2(why.isEmpty(), qPrintable(why));
        Browser &browser = *session;

        // The recorder works: a page whose script the policy stops says so.
        browser.open(u"data:text/html,%3Cmeta%20http-equiv=%22Content-Security-Policy%22%20"
                     "content=%22script-src%20'none'%22%3E%3Cscript%3Ealert(1)%3C/script%3E"_qs);
        // The later checks expect an empty list of blocked scripts. That means something only if a
        // blocked script is known to be recorded.
        QVERIFY(!strings(browser.look().value(u"blocked"_qs)).isEmpty());

        // What holds for every page seen at the phone's size. A check that fails here leaves the
        // lambda and not the test; the failure is recorded all the same.
        const auto clean = [](const QJsonObject &page) {
            QCOMPARE(page.value(u"lang"_qs).toString(), u"zh-CN"_qs);
            // Ties the lambda to the phone settings, so the desktop page at the end is checked on
            // its own.
            QCOMPARE(page.value(u"width"_qs).toInt(), 360);
            // The content may not be wider than the window, even with the branch that is one word
            // of over 300 characters.
            QVERIFY2(page.value(u"overflow"_qs).toDouble() <= 0,
                     qPrintable(QString::number(page.value(u"overflow"_qs).toDouble())));
            QCOMPARE(strings(page.value(u"alerts"_qs)), QStringList());
            QCOMPARE(strings(page.value(u"blocked"_qs)), QStringList());
            QCOMPARE(strings(page.value(u"foreign"_qs)), QStringList());
            QCOMPARE(page.value(u"scripts"_qs).toInt(), 0);
            QCOMPARE(page.value(u"handlers"_qs).toInt(), 0);
            // The stylesheet came: the page's own grey, not the browser's white.
            QCOMPARE(page.value(u"styled"_qs).toString(), u"rgb(242, 243, 245)"_qs);
        };

        // Android: the button is the package itself.
        browser.open(url(path(m_android, "build")).toString());
        QJsonObject page = browser.look();
        clean(page);
        // The href exactly as written in the page must be the package link of the record.
        QCOMPARE(page.value(u"install"_qs).toString(),
                 m_android.value(u"links"_qs).toObject().value(u"package"_qs).toString());
        QCOMPARE(page.value(u"installText"_qs).toString(), u"安装"_qs);
        // Measured in CSS pixels: a button large enough for a finger.
        QVERIFY(page.value(u"installHeight"_qs).toDouble() >= 48);
        QCOMPARE(page.value(u"notes"_qs).toString(), u"- 行情页支持横屏\n- 修复登录\n"_qs);
        QCOMPARE(page.value(u"qr"_qs).toString(), u"none"_qs); // a phone needs no code to scan

        // iOS over plain HTTP: no button, a sentence saying why.
        browser.open(url(path(m_ios, "build")).toString());
        page = browser.look();
        clean(page);
        // look() returns null when the page has no install element.
        QVERIFY(page.value(u"install"_qs).isNull());
        QVERIFY2(page.value(u"unavailable"_qs).toString().contains(u"HTTPS"_qs),
                 qPrintable(page.value(u"unavailable"_qs).toString()));

        // iOS over HTTPS: the over-the-air install link of its manifest.
        if (m_https) {
            // The base URL already ends in a slash, so the one at the start of the path is taken
            // off. The address is that of the HTTPS server, although the build was uploaded over
            // HTTP.
            const QString manifest = m_https->baseUrl().toString() + path(m_ios, "manifest").mid(1);
            browser.open(url(path(m_ios, "build"), m_https.get()).toString());
            page = browser.look();
            clean(page);
            // The manifest's address is a value inside another URL, so it is encoded whole: ":"
            // becomes %3A and "/" becomes %2F.
            QCOMPARE(page.value(u"install"_qs).toString(),
                     u"itms-services://?action=download-manifest&url="_qs +
                         QString::fromLatin1(QUrl::toPercentEncoding(manifest)));
        }

        // The hostile texts are text: shown as written, nothing run, nothing even tried.
        browser.open(url(path(m_hostile, "build")).toString());
        page = browser.look();
        clean(page);
        // The upload replaced the line breaks in the build's name by spaces, so the expected name
        // is made the same way. The notes keep theirs.
        const QString name = joined(&Hostile::shown).replace(u'\n', u' ');
        QCOMPARE(page.value(u"name"_qs).toString(), name);
        QCOMPARE(page.value(u"notes"_qs).toString(), joined(&Hostile::shown));
        // The long word arrives uncut, with the markup after it as plain characters.
        QCOMPARE(page.value(u"branch"_qs).toString(),
                 u"feature/"_qs + QString(300, u'x') + u"<script>alert(2)</script>"_qs);
        // The title joins the build's name, the product's display name and the environment.
        QCOMPARE(page.value(u"title"_qs).toString(),
                 name + u" · "_qs + *titleName(u"tarn"_qs) + u" Test"_qs);
        // The channel's page lists it, as text too.
        browser.open(url(u"l/tarn/Test"_qs).toString());
        page = browser.look();
        clean(page);
        QVERIFY(page.value(u"builds"_qs).toString().contains(name));

        // A desktop browser (here: a wide window) shows the page's QR code.
        browser.desktop();
        browser.open(url(path(m_android, "build")).toString());
        page = browser.look();
        // Shows that desktop() took effect before the QR code is looked at.
        QCOMPARE(page.value(u"width"_qs).toInt(), 1280);
        QCOMPARE(page.value(u"qr"_qs).toString(), u"block"_qs);
        // Wide enough, in CSS pixels, to be scanned from a screen.
        QVERIFY(page.value(u"qrWidth"_qs).toDouble() >= 150);
        // A reader finds this page's link in it.
        const QString zbarimg = QStandardPaths::findExecutable(u"zbarimg"_qs);
        // The reader is optional. This is the last part of the test, so returning here leaves out
        // nothing else.
        if (zbarimg.isEmpty())
            return;
        const QString shot = m_temp.path() + u"/qr.png"_qs;
        QFile png(shot);
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(browser.screenshot(u"#qr-code"_qs));
        // Closed before the reader starts, so that the whole picture is on disk.
        png.close();
        QProcess reader;
        // With --raw the output is the code's content without the name of its type in front.
        reader.start(zbarimg, {u"--raw"_qs, u"-q"_qs, shot});
        QVERIFY(reader.waitForFinished(30000));
        // The code must lead to the build's own page, by the link the record gives, so a phone
        // that scans it lands where this test began.
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
                 m_android.value(u"links"_qs).toObject().value(u"build"_qs).toString());
    }
};

// Chromium and the other tools run as processes of their own, so this program needs an event loop
// but no GUI.
QTEST_GUILESS_MAIN(TestInstallPage)
#include "tst_installpage.moc"
