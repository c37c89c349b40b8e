/*
 * Turns one HTTP question into a Reply, or a finished package upload into a recorded build.
 * Questions pass through answer to answerOne, which chooses by path and method: pages for
 * browsers, the JSON catalogue, branch names, packages, links and changes to a build. Readers take
 * the store's current catalogue as a shared pointer and work on that one snapshot, while changes
 * go through BuildStore, which publishes the next one. Uploads come in apart from this, through
 * uploadAnswer, once the body has been streamed to a temporary file. The state shared between
 * calls (store, page cache, webhooks) sits behind the AnswerContext.
 */
#include "catalogueAnswers.h"

#include "installPage.h"
#include "packageFacts.h"
#include "packageUpload.h"
#include "util/var.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvo::server {

namespace {

// A file name from the package's facts: letters, digits, '.', '-' and '_' only.
QString storedName(const QString &tab, const PackageFacts &facts)
{
    // Tab "shop", version "1.4/b" and build number "52" of an apk give "shop-1.4_b-52.apk": the
    // slash becomes '_', so the result is a single path segment.
    QString name = tab + QLatin1Char('-') + facts.version;
    if (!facts.buildNumber.isEmpty())
        name += QLatin1Char('-') + facts.buildNumber;
    QString clean;
    // The cut to 100 characters comes before the kind is appended, so a very long version cannot
    // cost the file its extension.
    for (const QChar c : name.left(100))
        clean += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_'
                     ? c
                     : QLatin1Char('_');
    return clean + QLatin1Char('.') + facts.kind;
}

// Strict form decoding of one query value: '+' is a blank, '%' is followed by two hex digits,
// and the bytes are UTF-8. None when the value is not that.
std::optional<QString> decodeValue(const QByteArray &raw)
{
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Two more bytes must follow the '%': in "%4" i is 0 and the size 2, so 0 + 2 >= 2
            // refuses it, while "%41" has size 3 and passes.
            if (i + 2 >= raw.size())
                return std::nullopt;
            // Setting bit 0x20 turns 'A' to 'F' into lower case and leaves '0' to '9' as they are,
            // since digits already have that bit; one lookup string then serves both cases.
            const int high = QByteArrayView("0123456789abcdef").indexOf(char(raw[i + 1] | 0x20));
            const int low = QByteArrayView("0123456789abcdef").indexOf(char(raw[i + 2] | 0x20));
            if (high < 0 || low < 0)
                return std::nullopt;
            // For "%2F" high is 2 and low is 15, so the byte is 2 * 16 + 15 = 47, a '/'.
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // The value is complete, so the decoder is stateless: a multi-byte character cut off at the
    // end counts as an error instead of being held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens when the result is converted to QString. With auto here, hasError would be
    // asked before any byte was decoded.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// A page number as the protocol has it: only the digits of a whole number from 1 to
// 1,000,000,000; no sign, blank or fraction.
std::optional<qint64> pageNumber(const QString &text)
{
    // The upper limit has ten digits, so longer text is refused before the loop; ten digits reach
    // at most 9,999,999,999, which cannot overflow a qint64. Leading zeros within that length are
    // accepted: "007" is 7.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 1'000'000'000)
        return std::nullopt;
    return value;
}

// Whether a build may be uploaded under this environment: the label must be a known home tab, but
// not the one at index 0.
bool buildEnvironmentLabel(const QString &env)
{
    const auto index = homeTabIndex(env);
    return index && *index > 0;
}

// A build id as a path segment has it: digits only.
std::optional<qint64> buildId(const QByteArray &text)
{
    // At most 15 digits, so toLongLong cannot overflow. Such an id also stays below 2^53 and is
    // therefore exact as the double that JSON answers carry.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

// Whether an If-None-Match list names this entity tag (weak comparison, as for GET).
bool tagListed(const QByteArray &list, const QByteArray &tag)
{
    // The star stands for any tag only when it is the whole header value, not as one item of a
    // list.
    if (list.trimmed() == "*")
        return true;
    for (QByteArray item : list.split(',')) {
        item = item.trimmed();
        // The weak mark is dropped from the client's item only, so the tag passed in must be a
        // strong one with its quotes, as renderPage makes it. W/"ab" then matches "ab".
        if (item.startsWith("W/"))
            item = item.mid(2);
        if (item == tag)
            return true;
    }
    return false;
}

// Uses the same BuildFolder::record and publicUrl as renderPage, so a build has the same fields in
// a catalogue page, an upload answer and a webhook message's input.
QJsonObject recordOf(const AnswerContext &context, const Build &build)
{
    return BuildFolder::record(build, context.publicUrl);
}

// Returns the token's record, or none with *refusal filled in; on success *refusal is left
// untouched. It only says who is asking: the caller must still check that token.tabs holds the
// product line concerned.
std::optional<Token> authorize(BuildStore &store, const QByteArray &authorization, Reply *refusal)
{
    const auto unauthorized = [&](const QString &text) {
        *refusal = error(401, text);
        refusal->headers.append(
            std::pair<QByteArray, QByteArray>("WWW-Authenticate", "Bearer realm=\"orvo\""));
        return std::nullopt;
    };
    // The scheme's name is case-insensitive (RFC 6750 by RFC 7235): "bearer" is "Bearer".
    const QByteArray value = authorization.trimmed();
    // The value is trimmed first, so a lone "Bearer" has no blank left and is refused as a missing
    // token.
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.left(space).compare("Bearer", Qt::CaseInsensitive) != 0)
        return unauthorized(QStringLiteral("an upload token is needed (Authorization: Bearer)"));
    const QByteArray token = value.mid(space + 1).trimmed();
    if (token.isEmpty() || token.size() > 256)
        return unauthorized(QStringLiteral("unknown token"));
    QString problem;
    // The index is asked by the raw 32-byte SHA-256 digest, not by the token's text or the
    // digest's hex form.
    auto found = store.index().tokenByHash(
        QCryptographicHash::hash(token, QCryptographicHash::Sha256), &problem);
    if (!found) {
        // A filled problem means the lookup itself failed. That is a 503, so a client does not
        // take a valid token for a revoked one when the index is briefly unreadable.
        if (!problem.isEmpty()) {
            *refusal = error(503, QStringLiteral("the index cannot be read: %1").arg(problem));
            return std::nullopt;
        }
        return unauthorized(QStringLiteral("unknown token"));
    }
    return found;
}

namespace {

// Whether a path answers a page to browsers and JSON (or a package) to every other client:
// the build's page, the channel's and the index.
bool hasTwoForms(const QByteArray &path, const QByteArray &query)
{
    if (path == "/" || path.startsWith("/l/"))
        return true;
    // "/b/12" has two slashes and two forms; "/b/12/package" has three and just one. With
    // download=1 even the short form is the package for everyone, so Accept plays no part.
    return path.startsWith("/b/") && path.count('/') == 2 &&
           !query.split('&').contains("download=1");
}

} // namespace

static Reply answerOne(const AnswerContext &context, const Question &question);

// Wraps answerOne so that the Vary header is added in one place, whichever of its many returns was
// taken. A Vary that is already set is kept and not doubled.
Reply answer(const AnswerContext &context, const Question &question)
{
    Reply reply = answerOne(context, question);
    // Every answer of such a URL, refusals included, depends on Accept: a cache must not give
    // a browser the JSON or a client the page.
    if (hasTwoForms(question.path, question.query) &&
        std::none_of(reply.headers.cbegin(), reply.headers.cend(),
                     [](const auto &header) { return header.first == "Vary"; }))
        reply.headers.append(std::pair<QByteArray, QByteArray>("Vary", "Accept"));
    return reply;
}

// The order of the tests matters. Changes to builds come before the GET and HEAD test because they
// use DELETE and POST and check the method themselves; webAnswer comes before the other paths
// because it may claim the same URLs for browsers.
static Reply answerOne(const AnswerContext &context, const Question &question)
{
    const QByteArray &method = question.method;
    const QByteArray &path = question.path;
    const QByteArray &query = question.query;
    if (path.startsWith("/api/v1/builds/"))
        return changeAnswer(context, method, path, question.authorization);
    if (method != "GET" && method != "HEAD") {
        Reply reply = error(405, QStringLiteral("only GET and HEAD"));
        reply.headers.append(std::pair<QByteArray, QByteArray>("Allow", "GET, HEAD"));
        return reply;
    }
    // Browsers get pages (installPage.h); every other client the answers below.
    if (auto web = webAnswer(context.store, context.publicUrl, context.pageSize, path, query,
                             question.accept, question.ifNoneMatch)) {
        Reply reply;
        reply.status = web->status;
        reply.type = web->type;
        reply.body = web->body;
        reply.headers = web->headers;
        return reply;
    }
    if (path == "/catalogue")
        return catalogueAnswer(context, query, question.ifNoneMatch);
    if (path == "/api/v1/branches")
        return branchesAnswer(context, query);
    // sizeof counts the literal's closing NUL, so 11 - 1 = 10 bytes are cut and
    // "/packages/a/b.ipa" leaves "a/b.ipa".
    if (path.startsWith("/packages/"))
        return packageAnswer(context, path.mid(qsizetype(sizeof("/packages/")) - 1));
    if (path.startsWith("/b/") || path.startsWith("/l/"))
        return linkedAnswer(context, path, query);
    if (path == "/") {
        Reply reply;
        reply.type = "text/plain; charset=utf-8";
        reply.body = QStringLiteral("Orvo catalogue: %1 builds. Ask /catalogue?tab=&env=&page=\n")
                         .arg(context.store.catalogue()->builds().size())
                         .toUtf8();
        return reply;
    }
    return error(404, QStringLiteral("not found"));
}

// Reads the query, then takes the page from the cache or has renderPage make it, and answers 304
// without a body when the client already holds that page.
Reply catalogueAnswer(const AnswerContext &context, const QByteArray &query,
                      const QByteArray &ifNoneMatch)
{
    // The first of repeated parameters counts, for every parameter alike.
    std::optional<QString> tab, env, search, pageText, branch;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // A name without '=' counts as given with an empty value: "tab" alone passes the test for
        // a missing tab.
        const qsizetype eq = pair.indexOf('=');
        const auto name = decodeValue(eq < 0 ? pair : pair.left(eq));
        const auto value = decodeValue(eq < 0 ? QByteArray() : pair.mid(eq + 1));
        // This covers parameters the server does not know as well: one badly encoded pair refuses
        // the whole query, while a well-formed unknown one has no slot and is ignored.
        if (!name || !value)
            return error(400, QStringLiteral("the query is not percent-encoded UTF-8"));
        std::optional<QString> *slot = *name == u"tab"      ? &tab
                                       : *name == u"env"    ? &env
                                       : *name == u"query"  ? &search
                                       : *name == u"page"   ? &pageText
                                       : *name == u"branch" ? &branch
                                                            : nullptr;
        if (slot && !*slot)
            *slot = *value;
    }
    if (!tab)
        return error(400, QStringLiteral("the parameter tab is missing"));
    if (!env)
        return error(400, QStringLiteral("the parameter env is missing"));
    // Only an absent page means page 1; "page=" is an empty text, which pageNumber refuses.
    const auto page = pageText ? pageNumber(*pageText) : std::optional<qint64>(1);
    if (!page)
        return error(400, QStringLiteral("page must be a whole number from 1 to 1000000000"));

    // The catalogue of this moment, kept alive while the page is made. Pages are kept per
    // catalogue: any change (upload, delete, pin, prune) makes a new one, and the pages made
    // from the one before are dropped with it.
    const auto current = context.store.catalogue();
    // The page goes in as the parsed number, so "page=2" and "page=02" share one kept page.
    QByteArray key = tab->toUtf8() + '\0' + env->toUtf8() + '\0' + QByteArray::number(*page);
    if (branch && !branch->isEmpty()) {
        // Its own mark and length: a branch never reads as a search text or as part of one.
        const QByteArray name = branch->toUtf8();
        // Page 2 of branch "main" ends in "2", the byte 1 and "4:main". The length counts UTF-8
        // bytes, not characters. An empty branch adds nothing, since renderPage treats it like an
        // absent one.
        key += '\1' + QByteArray::number(name.size()) + ':' + name;
    }
    // An empty search still adds its separator, so it is kept apart from no search at all;
    // renderPage passes that difference on to the catalogue.
    if (search)
        key += '\0' + search->toUtf8();
    // The page is rendered from the same snapshot it is kept under. Asking the store again inside
    // the lambda could file a newer catalogue's page under an older one. The lambda holds
    // references to locals, so it must not outlive this call.
    const PageCache::Page kept = context.pages.page(current, key, [&] {
        return renderPage(context, *current, *tab, *env, search, *page, branch.value_or(QString()));
    });
    Reply reply;
    reply.body = kept.first;
    const QByteArray &tag = kept.second;
    // "no-cache" lets a client keep the page but makes it ask again each time, and the ETag makes
    // that cheap. Both headers are set before the 304 branch, so that answer carries them too.
    reply.headers = {{"ETag", tag}, {"Cache-Control", "no-cache"}};
    if (tagListed(ifNoneMatch, tag)) {
        reply.status = 304;
        reply.body.clear();
        reply.type.clear();
    }
    return reply;
}

// Lists the branch names of one channel, at most kMaxBranches of them. The two flags keep a badly
// encoded value apart from an absent one, so each 400 names its real cause.
Reply branchesAnswer(const AnswerContext &context, const QByteArray &query)
{
    bool badTab = false;
    bool badEnv = false;
    const auto tab = queryParameter(query, "tab", &badTab);
    const auto env = queryParameter(query, "env", &badEnv);
    if (badTab || badEnv)
        return error(400, QStringLiteral("the query is not percent-encoded UTF-8"));
    if (!tab)
        return error(400, QStringLiteral("the parameter tab is missing"));
    if (!env)
        return error(400, QStringLiteral("the parameter env is missing"));
    const QStringList names = context.store.catalogue()->branches(*tab, *env, kMaxBranches);
    Reply reply = json(200, QJsonObject{{QStringLiteral("branches"),
                                         QJsonArray::fromStringList(names)}});
    reply.headers = {{"Cache-Control", "no-cache"}};
    return reply;
}

// Makes the JSON body and its entity tag for one page. The answer lists builds by pointer, so the
// caller must keep the catalogue alive until this returns.
PageCache::Page renderPage(const AnswerContext &context, const BuildFolder &current,
                           const QString &tab, const QString &env,
                           const std::optional<QString> &search, qint64 page, const QString &branch)
{
    const Answer answer = current.answer(tab, env, search, page, context.pageSize, branch);
    QJsonArray list;
    for (const Build *build : answer.list)
        list.append(BuildFolder::record(*build, context.publicUrl));
    QJsonObject object{{QStringLiteral("total"), double(answer.total)},
                       {QStringLiteral("page"), double(answer.page)},
                       {QStringLiteral("list"), list}};
    if (answer.message)
        object.insert(QStringLiteral("message"), *answer.message);

    // QJsonObject writes its keys in sorted order, so equal content gives equal bytes and with
    // them an equal tag, even after a restart.
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The page's bytes name it: a new build that shows on it changes the tag.
    QByteArray tag =
        '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex().left(24) + '"';
    // The tag is 24 hex digits between quotes, 26 bytes in all; the quotes belong to it, because
    // tagListed compares them too.
    return {std::move(body), std::move(tag)};
}

// Serves a package by its path below /packages/. Every failure gives the same 404, whether the
// path is malformed or the catalogue has no such file.
Reply packageAnswer(const AnswerContext &context, const QByteArray &rawPath)
{
    const Reply missing = error(404, QStringLiteral("not found"));
    // Decoded segment by segment: an encoded slash, dot segment or empty segment is never a
    // way to another folder.
    QStringList segments;
    for (const QByteArray &raw : rawPath.split('/')) {
        // Each segment is decoded once, after the split: "a%2Fb" becomes one segment holding a
        // slash and is refused, and an empty path is one empty segment, refused as well.
        const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
        if (decoded.isEmpty() || decoded == "." || decoded == ".." || decoded.contains('/') ||
            decoded.contains('\\') || decoded.contains('\0'))
            return missing;
        segments.append(QString::fromUtf8(decoded));
    }
    const auto file = context.store.catalogue()->packageFile(segments.join(QLatin1Char('/')));
    if (!file)
        return missing;
    Reply reply;
    reply.file = *file;
    return reply;
}

// Runs once the body has been read. The checks go from cheap to costly: form fields, the token's
// rights, completing the file, inspecting the package, looking for a duplicate. Nothing enters the
// store before addUpload, so each return above that call leaves no build behind.
Reply uploadAnswer(const AnswerContext &context, PackageUpload &upload)
{
    // A refusal decided while the body streamed in wins over whatever the incomplete upload would
    // fail on below.
    if (upload.refusal)
        return *upload.refusal;
    if (upload.reader->status() != MultipartReader::Status::Done)
        return error(400, QStringLiteral("the multipart body is cut or malformed"));
    const auto field = [&](const char *name) {
        return QString::fromUtf8(upload.fields.value(QByteArray(name)));
    };
    const QString tab = field("tab");
    const QString env = field("env");
    if (!upload.fileSeen)
        return error(400, QStringLiteral("the field file is missing"));
    if (tab.isEmpty() || env.isEmpty())
        return error(400, QStringLiteral("the fields tab and env are needed"));
    if (!titleName(tab))
        return error(400, QStringLiteral("unknown product line \"%1\"").arg(tab));
    if (!buildEnvironmentLabel(env))
        return error(400, QStringLiteral("environment \"%1\" is not one of RC, Feature, Test, "
                                         "Public, Dev")
                              .arg(env));
    if (!upload.token.tabs.contains(tab))
        return error(403, QStringLiteral("this token may not upload to \"%1\"").arg(tab));
    // complete returns 0 or an errno value, which strerror puts into words. It must succeed before
    // addUpload, which expects a synced temporary file.
    if (const int code = upload.complete())
        return error(507, QStringLiteral("cannot store the package: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(code))));
    // Here the package is on disk but still a temporary file without a record, the state the next
    // open has to clear away.
    crashPoint("upload-synced");

    QString problem;
    const auto facts = inspectPackage(upload.temp, &problem);
    if (!facts)
        return error(422, problem);
    const QString sha256 = QString::fromLatin1(upload.digest().toHex());
    // A duplicate is looked for within this product line and environment only. The same package
    // may go to another channel, where both builds then share one stored file. The 409 carries the
    // existing build, so a repeated CI job can still find it.
    if (const auto same = context.store.sameUpload(tab, env, sha256))
        return json(409, QJsonObject{{QStringLiteral("error"),
                                      QStringLiteral("this package is already build %1 of %2 %3")
                                          .arg(same->id)
                                          .arg(tab, env)},
                                     {QStringLiteral("build"), recordOf(context, *same)}});

    Build build;
    build.tab = tab;
    build.env = env;
    // A package without a version takes its build number instead. Version "1.4" with number "52"
    // is named "1.4 (52)" below; with number "52" alone, version and name are both "52", not "52
    // (52)".
    build.version = facts->version.isEmpty() ? facts->buildNumber : facts->version;
    build.buildNumber = facts->buildNumber;
    build.buildName = field("buildName");
    if (build.buildName.isEmpty())
        build.buildName = build.buildNumber.isEmpty() || build.buildNumber == build.version
                              ? build.version
                              : QStringLiteral("%1 (%2)").arg(build.version, build.buildNumber);
    build.updateInfo = field("notes");
    // Any kind other than "ipa" is filed under android.
    build.groupName = facts->kind == u"ipa" ? QStringLiteral("ios") : QStringLiteral("android");
    build.bundleIdentifier = tab;
    build.packageType = tab;
    build.identifier = facts->identifier;
    build.title = facts->title;
    build.minOs = facts->minOs;
    build.branch = field("branch");
    build.commit = field("commit");
    build.ciUrl = field("ciUrl");
    build.sha256 = sha256;
    build.size = upload.size;
    build.source = QStringLiteral("upload by token %1").arg(upload.token.id);
    // What the clients would refuse is refused here, before anything is kept.
    const QString refused = BuildFolder::recordProblem(build);
    if (!refused.isEmpty())
        return error(422, refused);
    // The upload is committed here (the package renamed into the store, then its record),
    // and retention runs after it; each publishes the next catalogue.
    std::function<std::vector<WebhookMessage>(const Build &)> messagesFor;
    // Without webhooks the function stays empty, which is also addUpload's default. Otherwise it
    // is given the kept build, not the local one, because id and upload time are filled in by the
    // store and the record needs them.
    if (context.webhooks && !context.webhooks->empty())
        messagesFor = [&context](const Build &kept) {
            return context.webhooks->messagesFor(kept, recordOf(context, kept));
        };
    // The token may have been revoked, or lost this product line, while the package
    // streamed in: asked again just before the record is written.
    const auto tokens = context.store.index().tokens(&problem);
    if (!tokens)
        return error(503, QStringLiteral("the index cannot be read: %1").arg(problem));
    const auto now = std::find_if(tokens->begin(), tokens->end(),
                                  [&](const Token &t) { return t.id == upload.token.id; });
    // A revoked token is one the index no longer lists, hence a 401 as for an unknown token; one
    // that is still listed but lacks the product line gets the 403 below.
    if (now == tokens->end()) {
        Reply refusal = error(401, QStringLiteral("the token was revoked during the upload"));
        refusal.headers.append(
            std::pair<QByteArray, QByteArray>("WWW-Authenticate", "Bearer realm=\"orvo\""));
        return refusal;
    }
    if (!now->tabs.contains(tab))
        return error(403, QStringLiteral("this token may not upload to \"%1\"").arg(tab));
    const auto added =
        context.store.addUpload(build, upload.temp, storedName(tab, *facts), &problem, messagesFor);
    if (!added)
        return error(500, QStringLiteral("cannot keep the build: %1").arg(problem));
    upload.temp.clear(); // now the store's
    // Woken only after addUpload has succeeded: the messages were committed together with the
    // build, so the sender finds them in the index.
    if (context.webhookSender)
        context.webhookSender->wake(); // sent from its own thread: the answer does not wait
    // A failed retention run is only logged. The build is already committed, and an error answer
    // would make the client upload it again.
    if (!context.store.prune(false, &problem))
        std::fprintf(stderr, "orvo_catalogue_server: retention: %s\n", qPrintable(problem));
    Reply reply = json(201, recordOf(context, *added));
    reply.headers.append(
        std::pair<QByteArray, QByteArray>("Location", "/b/" + QByteArray::number(added->id)));
    return reply;
}

// Checks path, method, token, build and the token's product line, in that order. A caller without
// a valid token is thus refused before learning whether a build id exists.
Reply changeAnswer(const AnswerContext &context, const QByteArray &method, const QByteArray &path,
                   const QByteArray &authorization)
{
    // /api/v1/builds/<id> (DELETE), /api/v1/builds/<id>/pin and /unpin (POST)
    const QList<QByteArray> parts = path.mid(qsizetype(sizeof("/api/v1/builds/")) - 1).split('/');
    const auto id = buildId(parts.value(0));
    const QByteArray action = parts.size() == 2 ? parts[1] : QByteArray();
    // "12/" splits into two parts with an empty action and is refused here. After this line an
    // empty action can therefore only mean the plain DELETE form.
    if (!id || parts.size() > 2 || (parts.size() == 2 && action != "pin" && action != "unpin"))
        return error(404, QStringLiteral("not found"));
    const QByteArray allowed = parts.size() == 1 ? "DELETE" : "POST";
    if (method != allowed) {
        Reply reply = error(405, QStringLiteral("only %1").arg(QString::fromLatin1(allowed)));
        reply.headers.append(std::pair<QByteArray, QByteArray>("Allow", allowed));
        return reply;
    }
    Reply refusal;
    const auto token = authorize(context.store, authorization, &refusal);
    if (!token)
        return refusal;
    // The shared pointer must stay in scope while build is used, as build points into this
    // catalogue.
    const auto current = context.store.catalogue();
    const Build *build = current->byId(*id);
    if (!build)
        return error(404, QStringLiteral("no build %1").arg(*id));
    if (!token->tabs.contains(build->tab))
        return error(403, QStringLiteral("this token may not change \"%1\"").arg(build->tab));
    QString problem;
    if (action.isEmpty()) {
        if (!context.store.remove(*id, &problem))
            return error(500, problem);
        return json(200, QJsonObject{{QStringLiteral("deleted"), double(*id)}});
    }
    if (!context.store.setPinned(*id, action == "pin", &problem))
        return error(500, problem);
    return json(200, recordOf(context, *context.store.catalogue()->byId(*id)));
}

Reply linkedAnswer(const AnswerContext &context, const QByteArray &path, const QByteArray &query)
{
    const Reply missing = error(404, QStringLiteral("not found"));
    // The leading slash is dropped first, so parts[0] is "l" or "b" and the id, if any, is
    // parts[1].
    const QList<QByteArray> parts = path.mid(1).split('/');
    const auto current = context.store.catalogue();
    if (parts.value(0) == "l") {
        // /l/<tab>/<env>/latest: the newest build's package of that channel.
        if (parts.size() != 4 || parts[3] != "latest")
            return missing;
        const auto tab = decodeValue(parts[1]);
        const auto env = decodeValue(parts[2]);
        // ?branch=: the newest build of that branch.
        bool bad = false;
        const auto branch = queryParameter(query, "branch", &bad);
        // A badly encoded tab, env or branch ends in the same 404 as an empty channel.
        const Build *build = tab && env && !bad
                                 ? current->newest(*tab, *env, branch.value_or(QString()))
                                 : nullptr;
        if (!build)
            return error(404, QStringLiteral("no build in that channel"));
        const QJsonObject links =
            recordOf(context, *build).value(QStringLiteral("links")).toObject();
        // The record's own package link is preferred; a build without one, whose package is kept
        // elsewhere, redirects to its downloadUrl.
        const QString target = links.contains(QStringLiteral("package"))
                                   ? links.value(QStringLiteral("package")).toString()
                                   : build->downloadUrl;
        // error supplies the short text body, here with a redirect status. "no-cache" is needed
        // because the target changes with the next upload to the channel.
        Reply reply = error(302, QStringLiteral("the newest build is %1").arg(build->id));
        reply.headers = {{"Location", target.toUtf8()}, {"Cache-Control", "no-cache"}};
        return reply;
    }
    // /b/<id>, /b/<id>/package, /b/<id>/<package name>, /b/<id>/manifest.plist
    const auto id = buildId(parts.value(1));
    const Build *build = id ? current->byId(*id) : nullptr;
    if (!build || parts.size() > 3)
        return missing;
    const bool download = query.split('&').contains("download=1");
    // "/b/12" is the build's JSON record; "/b/12?download=1" skips this branch, leaves last empty
    // and goes on to the package below.
    if (parts.size() == 2 && !download) {
        Reply reply = json(200, recordOf(context, *build));
        reply.headers = {{"Cache-Control", "no-cache"}};
        return reply;
    }
    const QByteArray last = parts.value(2);
    const QString name = BuildFolder::packageName(*build);
    if (last == "manifest.plist") {
        // The manifest describes an iOS over-the-air install, so a build whose package is not an
        // .ipa has none.
        if (!name.endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive))
            return missing;
        const QJsonObject links =
            recordOf(context, *build).value(QStringLiteral("links")).toObject();
        Reply reply;
        reply.type = "application/xml";
        // Identifier and title come from the package where it had them; otherwise the product line
        // and the build's name stand in, so these entries are not left empty for want of a package
        // fact.
        reply.body = installManifest(
            links.value(QStringLiteral("package")).toString(),
            build->identifier.isEmpty() ? build->bundleIdentifier : build->identifier,
            build->version, build->title.isEmpty() ? build->buildName : build->title);
        return reply;
    }
    if (build->packagePath.isEmpty())
        return missing; // a package kept elsewhere
    // The last segment must be "package" or the package's own name once decoded; any other name is
    // a 404, so a link cannot present the file under a made-up name.
    if (parts.size() == 3 && last != "package" &&
        QString::fromUtf8(QByteArray::fromPercentEncoding(last)) != name)
        return missing;
    // The path looked up is the one in the build's record; the URL contributes only the id and a
    // name already compared.
    const auto file = current->packageFile(build->packagePath);
    if (!file)
        return missing;
    Reply reply;
    reply.file = *file;
    return reply;
}

} // namespace orvo::server
