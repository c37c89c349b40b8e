/*
 * Answers browser requests for the catalogue of builds with HTML: an index, a paged list for one
 * tab and environment, and a page for one build with its install link and QR code. webAnswer
 * routes the path, takes one catalogue from the store and hands it to a page function, which
 * escapes the texts and wraps its content through document(). A nullopt from webAnswer means that
 * the request gets no web answer here and is left to the caller. Texts are escaped when they are
 * put into markup, while links are built from the raw names, so the two forms must not be mixed
 * up.
 */
#include "installPage.h"

#include "util/qrEncode.h"
#include "util/var.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <cctype>

namespace orvo::server {

namespace {

// The path as webAnswer compares it, without any prefix from the public URL. document() writes the
// same path after the base in its link, so the two have to change together.
constexpr char kStylesheetPath[] = "/static/page.css";
// Longest texts a page shows; the rest is cut with an ellipsis.
constexpr qsizetype kMaxText = 1024;
// Both limits count Unicode characters of the source text, not bytes or the longer escaped output.
constexpr qsizetype kMaxNotes = 64 * 1024;

// Characters a catalogue text may not carry into a page: they reorder or hide what is shown
// (bidi controls, zero-width characters) or are parse errors of HTML (controls,
// noncharacters).
bool neutralised(char32_t c)
{
    if (c < 0x20)
        return c != u'\n' && c != u'\t' && c != u'\r'; // a CR is read as a line end
    if (c >= 0x7F && c <= 0x9F)
        return true;
    if (c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF)
        return true;
    // The mask finds the last two code points of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE
    // after the AND, just as 0xFFFE and 0xFFFF do.
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Walks the text by code point, replaces what neutralised() names with U+FFFD and escapes the five
// HTML special characters, so the result fits both element content and a quoted attribute. Calling
// it on its own output would escape the ampersands again.
QString escapeBounded(const QString &text, qsizetype limit)
{
    QString out;
    out.reserve(std::min(text.size(), limit) + 16);
    qsizetype shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The test runs before a character is added: a text of exactly `limit` characters is shown
        // whole, and only one more brings the ellipsis. Cutting the source instead of the output
        // means that an entity such as "&amp;" is never split.
        if (shown++ == limit) {
            out += u'…';
            break;
        }
        char32_t c = text[i].unicode();
        // A surrogate pair is joined and counted as one character; the extra ++i steps over its
        // second half, which would otherwise be taken for a lone one.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD; // a lone half
        }
        if (neutralised(c))
            c = 0xFFFD;
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&#39;";
            break;
        default:
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// Pages are put together with QString::arg's many-argument form only: it replaces every
// placeholder in one pass, so that a "%1" inside a catalogue text stays text.
QString text(const QString &value)
{
    return escapeBounded(value, kMaxText);
}

// A '/' inside a name becomes %2F, so the name remains one segment when webAnswer splits the path;
// decodeSegment undoes this after the split.
QString encodeSegment(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// One path segment as sent, decoded; none unless it is percent-encoded UTF-8.
std::optional<QString> decodeSegment(const QByteArray &raw)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    // Stateless makes a sequence cut off at the end an error instead of something held back for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError() || decoded.isEmpty())
        return std::nullopt;
    return decoded;
}

} // namespace

// Looks up the first pair called `name` and decodes its value. There are three outcomes: a value,
// nullopt with *bad false when the name is absent, and nullopt with *bad true when the value is
// malformed. A name without '=' counts as present with an empty value. Names are compared as sent,
// without decoding.
std::optional<QString> queryParameter(const QByteArray &query, QByteArrayView name, bool *bad)
{
    *bad = false;
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (QByteArrayView(pair).first(eq < 0 ? pair.size() : eq) != name)
            continue;
        QByteArray raw = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // This has to come before the percent-decoding, so that an escaped plus survives:
        // "a+b%2Bc" becomes "a b+c".
        raw.replace('+', ' ');
        // fromPercentEncoding passes a cut or non-hex escape on as it is: refused here.
        for (qsizetype i = raw.indexOf('%'); i >= 0; i = raw.indexOf('%', i + 1)) {
            // The size test comes first, so that "%4" at the end is refused without reading past
            // it. The uchar casts are needed because isxdigit is undefined for negative values,
            // which a plain char may hold.
            if (i + 2 >= raw.size() || !isxdigit(uchar(raw[i + 1])) || !isxdigit(uchar(raw[i + 2]))) {
                *bad = true;
                return std::nullopt;
            }
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString value = utf8.decode(QByteArray::fromPercentEncoding(raw));
        if (utf8.hasError()) {
            *bad = true;
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

namespace {

// The page number of a list page's query: digits only, 1 to 1,000,000,000; 1 when absent.
std::optional<qint64> pageOf(const QByteArray &query)
{
    for (const QByteArray &pair : query.split('&')) {
        if (!pair.startsWith("page="))
            continue;
        const QByteArray digits = pair.mid(5);
        // Ten digits are enough for 1,000,000,000 and cannot overflow a qint64.
        if (digits.isEmpty() || digits.size() > 10)
            return std::nullopt;
        // toLongLong would also take a sign or surrounding spaces, so the digits are checked one
        // by one first.
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        const qint64 page = digits.toLongLong();
        if (page < 1 || page > 1'000'000'000)
            return std::nullopt;
        return page;
    }
    return 1;
}

// Falls back to the raw tab name, so a build whose tab has no title still gets a heading. The
// result is not escaped yet.
QString lineTitle(const QString &tab)
{
    return titleName(tab).value_or(tab);
}

// Units are steps of 1024: 1000 gives "1000 B" and 1536 gives "1.5 KB". The C locale keeps the
// decimal point the same whatever the server's locale is.
QString formatSize(qint64 bytes)
{
    const QLocale c = QLocale::c();
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return c.toString(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return c.toString(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
    return c.toString(double(bytes) / (1024.0 * 1024 * 1024), 'f', 2) + QStringLiteral(" GB");
}

// An ISO 8601 time as a <time> element in UTC; a text that is no time is shown as it is.
QString formatTime(const QString &iso)
{
    // A time with an offset is converted, so 2024-05-01T08:30:00+08:00 shows as 2024-05-01 00:30
    // (UTC). One without an offset is read in the server's local zone.
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return text(iso);
    time = time.toUTC();
    return QStringLiteral("<time datetime=\"%1\">%2</time>")
        .arg(time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")),
             // The page cannot know the phone's zone: the time says which clock it is on.
             time.toString(QStringLiteral("yyyy-MM-dd HH:mm '(UTC)'")));
}

// The QR code of a link as inline SVG: dark modules as one path, on white with the quiet zone
// of four modules that readers need.
QString qrSvg(const QString &link)
{
    // An empty matrix means that there is no code to draw; the empty string returned then makes
    // buildPage leave out the whole QR section.
    const QrMatrix matrix = encodeQr(link, 1);
    if (matrix.isEmpty())
        return {};
    constexpr int kQuiet = 4;
    QString path;
    for (int y = 0; y < matrix.size; ++y) {
        for (int x = 0; x < matrix.size;) {
            if (!matrix.at(x, y)) {
                ++x;
                continue;
            }
            // Neighbouring dark modules of a row become one rectangle, which keeps the path short.
            // A run of 3 at the top left corner gives "M4 4h3v1h-3z": start inside the quiet zone,
            // 3 right, 1 down, 3 back, close.
            int run = 1;
            while (x + run < matrix.size && matrix.at(x + run, y))
                ++run;
            path += QStringLiteral("M%1 %2h%3v1h-%3z").arg(x + kQuiet).arg(y + kQuiet).arg(run);
            x += run;
        }
    }
    return QStringLiteral("<svg id=\"qr-code\" xmlns=\"http://www.w3.org/2000/svg\" "
                          "viewBox=\"0 0 %1 %1\" role=\"img\" aria-label=\"本页的二维码\" "
                          "shape-rendering=\"crispEdges\"><rect width=\"%1\" height=\"%1\" "
                          "fill=\"#fff\"/><path fill=\"#000\" d=\"%2\"/></svg>")
        .arg(matrix.size + 2 * kQuiet)
        .arg(path);
}

// Where the server's own pages are, as the links of the answers have it (a public URL with a
// path, behind a proxy, keeps it).
QString basePath(const QUrl &publicUrl)
{
    QString path = publicUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// page 0: the list's own link, without a page number.
QString listLink(const QString &base, const QString &tab, const QString &env, qint64 page = 0)
{
    // Takes the raw tab and env; passing text already escaped for HTML would change the name that
    // the link asks for.
    QString link =
        base + QStringLiteral("l/") + encodeSegment(tab) + QLatin1Char('/') + encodeSegment(env);
    if (page > 0)
        link += QStringLiteral("?page=%1").arg(page);
    return link;
}

// Headers shared by the HTML pages. The policy allows stylesheets from the same origin and no
// scripts at all, so a page that gains an inline style or a script will not work until the policy
// changes too. Vary is needed because the same path gets a page or not depending on Accept, and a
// cache must keep these apart.
void secure(WebAnswer &answer)
{
    answer.headers +=
        {{"Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self' data:; "
                                     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Cache-Control", "no-cache"},
         {"Vary", "Accept"}};
}

// Inserts title, base and content as they are, so each must already be fit for HTML when it gets
// here. The title must hold no markup, as it lands inside the title element.
WebAnswer document(int status, const QString &base, const QString &title, const QString &content)
{
    WebAnswer answer;
    answer.status = status;
    answer.body = QStringLiteral("<!DOCTYPE html>\n"
                                 "<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<meta name=\"viewport\" content=\"width=device-width, "
                                 "initial-scale=1\">\n<title>%1</title>\n"
                                 "<link rel=\"stylesheet\" href=\"%2static/page.css\">\n"
                                 "</head>\n<body>\n<header class=\"bar\"><a href=\"%2\">Orvo "
                                 "测试包</a></header>\n<main>\n%3</main>\n</body>\n</html>\n")
                      .arg(title, base, content)
                      .toUtf8();
    secure(answer);
    return answer;
}

// `what` goes into the markup unescaped; the callers pass fixed sentences.
WebAnswer notFound(const QString &base, const QString &what)
{
    return document(404, base, QStringLiteral("找不到"),
                    QStringLiteral("<section class=\"card\"><h1>找不到</h1><p>%1</p>"
                                   "<p><a href=\"%2\">全部产品线</a></p></section>\n")
                        .arg(what, base));
}

// The link the 安装 button opens, or why there is none.
struct Install
{
    QString href;
    QString why;
};

// Returns with exactly one of href and why filled. A build counts as iOS by its .ipa package name,
// or by its group when there is no package path, and then needs an install link rather than the
// package itself.
Install installOf(const Build &build, const QJsonObject &links)
{
    Install install;
    const bool ios =
        BuildFolder::packageName(build).endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive) ||
        (build.packagePath.isEmpty() && build.groupName == u"ios");
    if (ios) {
        install.href = links.value(QStringLiteral("install")).toString();
        // A build kept elsewhere links its over-the-air manifest itself.
        if (build.packagePath.isEmpty() && build.downloadUrl.startsWith(u"https://"))
            install.href = QStringLiteral("itms-services://?action=download-manifest&url=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(build.downloadUrl));
        if (install.href.isEmpty())
            install.why =
                QStringLiteral("无法在 iPhone 上直接安装：iOS 只从受信任的 HTTPS 服务器安装测试包，"
                               "而这台服务器使用的是 HTTP。");
    } else {
        // Here the package link comes first and the build's own download address is used only when
        // that is empty.
        install.href = links.value(QStringLiteral("package")).toString();
        if (install.href.isEmpty())
            install.href = build.downloadUrl;
    }
    // Only the links a phone installs from: a catalogue address is never a script.
    if (!install.href.isEmpty() && !install.href.startsWith(u"https://") &&
        !install.href.startsWith(u"http://") &&
        !install.href.startsWith(u"itms-services://?action=download-manifest&url=https%3A%2F%2F"))
        install.href.clear();
    // Also catches a link that the scheme check has just cleared, so the page gives a reason
    // instead of a dead button.
    if (install.href.isEmpty() && install.why.isEmpty())
        install.why = QStringLiteral("这个构建没有可以安装的包。");
    return install;
}

// Puts one build's page together: the fact list, the install button or the reason for its absence,
// the notes, and a QR code of the page's own link. The links come from the build's record for this
// public URL.
WebAnswer buildPage(const Build &build, const QUrl &publicUrl)
{
    const QString base = basePath(publicUrl);
    const QJsonObject links =
        BuildFolder::record(build, publicUrl).value(QStringLiteral("links")).toObject();
    const Install install = installOf(build, links);
    // Escaped once here and reused in the facts, the breadcrumbs and the title; do not pass these
    // through text() again.
    const QString line = text(lineTitle(build.tab));
    const QString env = text(build.env);

    QString facts;
    // Appends one row without escaping `value`, so callers pass text() output or markup such as
    // formatTime's <time> element.
    const auto fact = [&](const QString &label, const QString &id, const QString &value) {
        facts +=
            QStringLiteral("<dt>%1</dt><dd id=\"%2\"><bdi>%3</bdi></dd>\n").arg(label, id, value);
    };
    fact(QStringLiteral("产品线"), QStringLiteral("line"), line);
    fact(QStringLiteral("环境"), QStringLiteral("env"), env);
    fact(QStringLiteral("版本"), QStringLiteral("version"), text(build.version));
    if (!build.buildNumber.isEmpty())
        fact(QStringLiteral("构建号"), QStringLiteral("build-number"), text(build.buildNumber));
    if (!build.branch.isEmpty())
        fact(QStringLiteral("分支"), QStringLiteral("branch"), text(build.branch));
    // A negative size leaves the row out, while an empty package still shows "0 B".
    if (build.size >= 0)
        fact(QStringLiteral("大小"), QStringLiteral("size"), formatSize(build.size));
    fact(QStringLiteral("上传时间"), QStringLiteral("time"),
         formatTime(build.uploadedAt.isEmpty() ? build.createTime : build.uploadedAt));
    if (!build.title.isEmpty())
        fact(QStringLiteral("应用"), QStringLiteral("app-title"), text(build.title));
    if (!build.minOs.isEmpty())
        fact(QStringLiteral("最低系统"), QStringLiteral("min-os"),
             (build.groupName == u"ios" ? QStringLiteral("iOS ") : QStringLiteral("Android API ")) +
                 text(build.minOs));

    // The link gets a limit of its own, 8,192 characters, well above kMaxText: an address cut at
    // an ellipsis would no longer install anything.
    const QString button =
        install.href.isEmpty()
            ? QStringLiteral("<p id=\"install-unavailable\" class=\"why\">%1</p>").arg(install.why)
            : QStringLiteral("<a id=\"install\" class=\"install\" href=\"%1\">安装</a>")
                  .arg(escapeBounded(install.href, 8 * 1024));
    const QString notes = build.updateInfo.trimmed().isEmpty()
                              ? QStringLiteral("<p class=\"empty\">没有更新说明。</p>")
                              : QStringLiteral("<div id=\"notes\" class=\"notes\">%1</div>")
                                    .arg(escapeBounded(build.updateInfo, kMaxNotes));
    const QString self = links.value(QStringLiteral("build")).toString();
    const QString qr = qrSvg(self);

    // All eight values go into one arg call. An install link can hold "url=https%3A%2F%2F", and a
    // further arg call would take its "%3" and "%2" for placeholders.
    QString content =
        QStringLiteral("<nav class=\"crumbs\"><a href=\"%1\">全部产品线</a> › <a href=\"%2\">"
                       "<bdi>%3</bdi> · <bdi>%4</bdi></a></nav>\n"
                       "<section class=\"card\">\n<h1 id=\"build-name\"><bdi>%5</bdi></h1>\n"
                       "<p class=\"sub\"><span class=\"env\"><bdi>%4</bdi></span> <bdi>%3</bdi>"
                       "</p>\n%6\n<dl>\n%7</dl>\n</section>\n"
                       "<section class=\"card\">\n<h2>更新说明</h2>\n%8\n</section>\n")
            .arg(base, listLink(base, build.tab, build.env), line, env, text(build.buildName),
                 button, facts, notes);
    // The QR code is added afterwards, so a link that could not be encoded costs only this
    // section.
    if (!qr.isEmpty())
        content += QStringLiteral("<section id=\"qr\" class=\"card qr\">\n%1\n"
                                  "<p>用手机扫码，在手机上打开本页安装</p>\n</section>\n")
                       .arg(qr);
    return document(200, base, QStringLiteral("%1 · %2 %3").arg(text(build.buildName), line, env),
                    content);
}

WebAnswer listPage(const BuildFolder &catalogue, const QString &base, const QString &tab,
                   const QString &env, qint64 page, int pageSize)
{
    // The page number is passed on unchecked against the total, so a page past the end gives an
    // ordinary answer with an empty list.
    const Answer answer = catalogue.answer(tab, env, std::nullopt, page, pageSize);
    const QString line = text(lineTitle(tab));
    QString tabs;
    // One link per environment of the same tab; the page number is left out, so switching starts
    // at the first page again.
    for (const QString &label : homeTabs()) {
        tabs += QStringLiteral("<a href=\"%1\"%2>%3</a>")
                    .arg(listLink(base, tab, label),
                         label == env ? QStringLiteral(" aria-current=\"page\"") : QString(),
                         text(label));
    }
    QString items;
    for (const Build *build : answer.list) {
        QString meta =
            QStringLiteral("<bdi>%1</bdi> · %2")
                .arg(text(build->env), formatTime(build->uploadedAt.isEmpty() ? build->createTime
                                                                              : build->uploadedAt));
        if (!build->branch.isEmpty())
            meta += QStringLiteral(" · <bdi>%1</bdi>").arg(text(build->branch));
        items += QStringLiteral("<li><a href=\"%1b/%2\"><bdi>%3</bdi><span class=\"meta\">%4"
                                "</span></a></li>\n")
                     .arg(base, QString::number(build->id), text(build->buildName), meta);
    }
    // Rounds up: 41 builds at 20 a page give (41 + 19) / 20 = 3 pages. An empty list still counts
    // as one page, so the pager reads 1 / 1. pageSize is the divisor and must be at least 1.
    const qint64 pages = std::max<qint64>(1, (answer.total + pageSize - 1) / pageSize);
    QString pager;
    // The min brings a reader who is past the end back to real pages: on page 50 of 3 the link
    // leads to page 3, not 49.
    if (page > 1)
        pager += QStringLiteral("<a rel=\"prev\" href=\"%1\">上一页</a>")
                     .arg(listLink(base, tab, env, std::min(page - 1, pages)));
    pager += QStringLiteral("<span>第 %1 / %2 页</span>").arg(page).arg(pages);
    if (page < pages)
        pager += QStringLiteral("<a rel=\"next\" href=\"%1\">下一页</a>")
                     .arg(listLink(base, tab, env, page + 1));
    const QString content =
        QStringLiteral("<nav class=\"crumbs\"><a href=\"%1\">全部产品线</a></nav>\n"
                       "<h1><bdi>%2</bdi> · <bdi>%3</bdi></h1>\n<nav class=\"envs\">%4</nav>\n"
                       "<section class=\"card\">\n<p>共 %5 个构建</p>\n%6\n"
                       "<nav class=\"pager\">%7</nav>\n</section>\n")
            .arg(base, line, text(env), tabs, QString::number(answer.total),
                 items.isEmpty()
                     ? QStringLiteral("<p class=\"empty\">这一页没有构建。</p>")
                     : QStringLiteral("<ul id=\"builds\" class=\"builds\">\n%1</ul>").arg(items),
                 pager);
    return document(200, base, QStringLiteral("%1 · %2").arg(line, text(env)), content);
}

WebAnswer indexPage(const BuildFolder &catalogue, const QString &base)
{
    QString content = QStringLiteral("<h1>全部产品线</h1>\n");
    for (const ButtonBar &bar : buttonBars()) {
        QString rows;
        for (const QString &env : homeTabs()) {
            // This label gets no row of its own, because the section's heading links to it.
            if (env == latestLabel())
                continue;
            // A page size of 1 is enough: the row needs only the total and the first build's name.
            const Answer answer = catalogue.answer(bar.tab, env, std::nullopt, 1, 1);
            if (answer.total == 0 || answer.list.empty())
                continue;
            rows += QStringLiteral("<li><a href=\"%1\"><bdi>%2</bdi><span class=\"meta\">%3 "
                                   "个构建 · 最新 <bdi>%4</bdi></span></a></li>\n")
                        .arg(listLink(base, bar.tab, env), text(env), QString::number(answer.total),
                             text(answer.list.front()->buildName));
        }
        content +=
            QStringLiteral("<section class=\"card\">\n<h2><a href=\"%1\">%2</a></h2>\n%3\n"
                           "</section>\n")
                .arg(listLink(base, bar.tab, latestLabel()), text(bar.title),
                     rows.isEmpty() ? QStringLiteral("<p class=\"empty\">暂无构建</p>")
                                    : QStringLiteral("<ul class=\"builds\">\n%1</ul>").arg(rows));
    }
    return document(200, base, QStringLiteral("Orvo 测试包"), content);
}

const QByteArray &stylesheet()
{
    // Read on the first call and kept for the life of the process; initialisation of a local
    // static is thread-safe. If the resource cannot be opened, the empty result is kept as well.
    static const QByteArray css = [] {
        QFile file(QStringLiteral(":/orvo/server/page.css"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return css;
}

// Tells whether an If-None-Match list names the tag. The "W/" mark is dropped before comparing,
// since a weak match is enough for a 304, and "*" matches any tag.
bool tagListed(const QByteArray &list, const QByteArray &tag)
{
    for (QByteArray item : list.split(',')) {
        item = item.trimmed();
        if (item.startsWith("W/"))
            item = item.mid(2);
        if (item == tag || item == "*")
            return true;
    }
    return false;
}

} // namespace

bool wantsWebPage(const QByteArray &accept)
{
    double html = 0;
    double json = 0;
    for (const QByteArray &range : accept.split(',')) {
        const QList<QByteArray> parts = range.split(';');
        const QByteArray type = parts.value(0).trimmed().toLower();
        double weight = 1;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                weight = parameter.mid(2).toDouble(&ok);
                // An unreadable or out-of-range weight counts as 0, as if the type were refused.
                if (!ok || weight < 0 || weight > 1)
                    weight = 0;
            }
        }
        if (type == "text/html" || type == "application/xhtml+xml")
            html = std::max(html, weight);
        else if (type == "application/json")
            json = std::max(json, weight);
    }
    return html > 0 && html >= json;
}

std::optional<WebAnswer> webAnswer(const BuildStore &store, const QUrl &publicUrl, int pageSize,
                                   const QByteArray &path, const QByteArray &query,
                                   const QByteArray &accept, const QByteArray &ifNoneMatch)
{
    // Comes before the Accept check because browsers ask for a stylesheet with text/css, which
    // wantsWebPage would turn down.
    if (path == kStylesheetPath) {
        WebAnswer answer;
        answer.type = "text/css; charset=utf-8";
        answer.body = stylesheet();
        const QByteArray tag =
            '"' + QCryptographicHash::hash(answer.body, QCryptographicHash::Sha1).toHex().left(24) +
            '"';
        answer.headers = {
            {"ETag", tag}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
        // A 304 carries no body, so body and type are emptied, but the ETag header stays.
        if (tagListed(ifNoneMatch, tag)) {
            answer.status = 304;
            answer.body.clear();
            answer.type.clear();
        }
        return answer;
    }
    if (!wantsWebPage(accept))
        return std::nullopt;
    const QString base = basePath(publicUrl);
    if (path != "/" && !path.startsWith("/b/") && !path.startsWith("/l/"))
        return std::nullopt;
    // The shared pointer has to live until the answer is built: it keeps this catalogue alive, and
    // with it the builds used below, even if the store moves on to another one.
    const std::shared_ptr<const BuildFolder> current = store.catalogue();
    const BuildFolder &catalogue = *current;
    if (path == "/")
        return indexPage(catalogue, base);
    // Without the leading slash, "/l/a/b/latest" gives the four parts l, a, b and latest. The
    // split is done on the encoded path, so a %2F inside a name does not add a part.
    const QList<QByteArray> parts = path.mid(1).split('/');
    if (parts.value(0) == "b" && parts.size() == 2) {
        if (query.split('&').contains("download=1"))
            return std::nullopt; // the package itself
        const QByteArray &id = parts[1];
        // At most 15 digits always fit a qint64, so the conversion cannot overflow; anything else
        // is treated like an unknown id and gets the 404 page.
        const bool digits =
            !id.isEmpty() && id.size() <= 15 &&
            std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
        const Build *build = digits ? catalogue.byId(id.toLongLong()) : nullptr;
        if (!build)
            return notFound(base, QStringLiteral("没有这个构建：它可能已被删除。"));
        return buildPage(*build, publicUrl);
    }
    if (parts.value(0) == "l" &&
        (parts.size() == 3 || (parts.size() == 4 && parts[3] == "latest"))) {
        const auto tab = decodeSegment(parts[1]);
        const auto env = decodeSegment(parts[2]);
        // Names that decode well but are not a known tab and environment end here too, so listPage
        // is only reached with known ones.
        if (!tab || !env || !titleName(*tab) || !homeTabIndex(*env))
            return notFound(base, QStringLiteral("没有这个产品线或环境。"));
        if (parts.size() == 4) {
            // ?branch=: the newest build of that branch ("复制最新链接" of a filtered list).
            bool bad = false;
            const auto branch = queryParameter(query, "branch", &bad);
            // Without ?branch= an empty string is passed as the branch. A malformed value gets the
            // same 404 as an environment without builds, rather than a build of some other branch.
            const Build *build = bad ? nullptr : catalogue.newest(*tab, *env, branch.value_or(QString()));
            if (!build)
                return notFound(base, QStringLiteral("这个环境还没有构建。"));
            WebAnswer answer;
            // A temporary redirect with no-cache, so that the same link is asked again next time
            // and can lead to a newer build.
            answer.status = 302;
            answer.type.clear();
            answer.headers = {{"Location", BuildFolder::record(*build, publicUrl)
                                               .value(QStringLiteral("links"))
                                               .toObject()
                                               .value(QStringLiteral("build"))
                                               .toString()
                                               .toUtf8()},
                              {"Cache-Control", "no-cache"},
                              {"Vary", "Accept"}};
            return answer;
        }
        const auto page = pageOf(query);
        if (!page)
            return notFound(base, QStringLiteral("没有这一页。"));
        return listPage(catalogue, base, *tab, *env, *page, pageSize);
    }
    // Other shapes, such as "/b/1/2" or "/l/a", are left to the caller instead of getting a 404
    // page here.
    return std::nullopt;
}

} // namespace orvo::server
