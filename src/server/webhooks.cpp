/*
 * Turns an uploaded build into HTTP POSTs and delivers them from an outbox held by the build
 * index. parseWebhook reads a target from an option and checks its template by filling it in;
 * messagesFor later picks the targets of a build's tab and makes a body for each. WebhookSender
 * claims due entries under a lease, runs their tries together on one curl multi handle, and
 * reports each as sent, to be retried or given up. An entry whose outcome is not recorded comes
 * due again when its lease ends, so a receiver can see it twice.
 */
#include "webhooks.h"

#include "util/var.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

namespace orvo::server {

namespace {

// A template is a chat message's shape, a few hundred bytes; anything this large is not one.
constexpr qint64 kMaxTemplateBytes = 64 * 1024;
const QByteArray kEvent = "build.uploaded";

QString linkOf(const QJsonObject &record, const char *name)
{
    return record.value(QStringLiteral("links")).toObject().value(QLatin1String(name)).toString();
}

// Every placeholder with its value for one build.
QList<std::pair<QString, QString>> valuesOf(const Build &build, const QJsonObject &record)
{
    // webhookPlaceholders takes its names from this list and checkWebhookTemplate refuses others,
    // so a row added here is known to both at once.
    return {
        {QStringLiteral("event"), QString::fromLatin1(kEvent)},
        {QStringLiteral("id"), QString::number(build.id)},
        {QStringLiteral("tab"), build.tab},
        {QStringLiteral("env"), build.env},
        {QStringLiteral("version"), build.version},
        {QStringLiteral("buildNumber"), build.buildNumber},
        {QStringLiteral("buildName"), build.buildName},
        {QStringLiteral("branch"), build.branch},
        {QStringLiteral("commit"), build.commit},
        {QStringLiteral("notes"), build.updateInfo},
        {QStringLiteral("title"), build.title},
        {QStringLiteral("sha256"), build.sha256},
        {QStringLiteral("uploadedAt"), build.uploadedAt},
        {QStringLiteral("links.build"), linkOf(record, "build")},
        {QStringLiteral("links.package"), linkOf(record, "package")},
        {QStringLiteral("links.latest"), linkOf(record, "latest")},
        {QStringLiteral("links.install"), linkOf(record, "install")},
    };
}

const QRegularExpression &placeholder()
{
    // A letter must follow the brace directly, so JSON's own braces, as in {"text": "{tab}"}, do
    // not match; only {tab} does.
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z][A-Za-z0-9.]*)\\}"));
    return pattern;
}

// The inside of a JSON string holding text: what goes between the template's quotes.
QByteArray jsonInside(const QString &text)
{
    // Qt does the escaping, and two bytes are then cut from each end: the text a"b gives the 8
    // bytes ["a\"b"], of which the middle 4, a\"b, are kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(2, array.size() - 4); // ["…"]
}

bool isWebUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"http" || url.scheme() == u"https");
}

} // namespace

QStringList webhookPlaceholders()
{
    QStringList names;
    for (const auto &[name, value] : valuesOf(Build(), QJsonObject()))
        names.append(name);
    return names;
}

QByteArray renderWebhookTemplate(const QByteArray &text, bool json, const Build &build,
                                 const QJsonObject &record)
{
    const auto values = valuesOf(build, record);
    // Match positions count QString units, not UTF-8 bytes, so the pieces are cut from source and
    // not from text.
    const QString source = QString::fromUtf8(text);
    QByteArray body;
    // from is the end of what has been copied. An unknown name leaves it alone, so its text goes
    // out with the next piece: with tab "a", "{x} {tab}" first copies "{x} " and then adds a.
    qsizetype from = 0;
    for (auto it = placeholder().globalMatch(source); it.hasNext();) {
        const auto match = it.next();
        const QString name = match.captured(1);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto &pair) { return pair.first == name; });
        if (value == values.end())
            continue; // not a placeholder: kept as it is
        body += source.mid(from, match.capturedStart() - from).toUtf8();
        body += json ? jsonInside(value->second) : value->second.toUtf8();
        from = match.capturedEnd();
    }
    body += source.mid(from).toUtf8();
    return body;
}

bool checkWebhookTemplate(const QByteArray &text, bool json, QString *error)
{
    if (text.size() > kMaxTemplateBytes) {
        *error = QStringLiteral("more than %1 bytes").arg(kMaxTemplateBytes);
        return false;
    }
    // Stricter than the renderer, which keeps an unknown {word}: here it is refused, in plain text
    // templates as well.
    const QStringList known = webhookPlaceholders();
    for (auto it = placeholder().globalMatch(QString::fromUtf8(text)); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!known.contains(name)) {
            *error = QStringLiteral("no placeholder {%1} (there are {%2})")
                         .arg(name, known.join(QStringLiteral("} {")));
            return false;
        }
    }
    if (json) {
        // Values that need escaping, so that a placeholder outside quotes shows up here.
        Build sample;
        // Inside quotes the escaped value is a valid string; a bare {tab} puts a backslash where
        // JSON wants a value, and the parse fails. {id} is still filled in as a number, so it may
        // stand without quotes.
        const QString awkward = QStringLiteral("\"\\\n{tab}");
        for (QString *field :
             {&sample.tab, &sample.env, &sample.version, &sample.buildNumber, &sample.buildName,
              &sample.branch, &sample.commit, &sample.updateInfo, &sample.title, &sample.sha256,
              &sample.uploadedAt})
            *field = awkward;
        QJsonParseError parse;
        QJsonDocument::fromJson(renderWebhookTemplate(text, true, sample, QJsonObject()), &parse);
        if (parse.error != QJsonParseError::NoError) {
            *error = QStringLiteral("not JSON once filled in: %1 at byte %2")
                         .arg(parse.errorString())
                         .arg(parse.offset);
            return false;
        }
    }
    return true;
}

std::optional<WebhookTarget> parseWebhook(const QString &value, QString *error)
{
    const QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first = divides tab from URL, so a later one, as in a query, stays with the URL. An
    // empty value gives -1 here and "=URL" gives 0; the test below refuses both.
    const qsizetype equals = words.value(0).indexOf(QLatin1Char('='));
    // A webhook URL often holds a chat tool's secret: messages name its scheme and host only.
    if (words.isEmpty() || words.size() > 2 || equals <= 0) {
        *error = QStringLiteral("--webhook needs TAB=URL [template=FILE]");
        return std::nullopt;
    }
    WebhookTarget target;
    target.tab = words[0].left(equals);
    if (target.tab != u"*" && !titleName(target.tab)) {
        *error = QStringLiteral("--webhook: no product line \"%1\" (or * for every one)")
                     .arg(target.tab);
        return std::nullopt;
    }
    target.url = QUrl(words[0].mid(equals + 1), QUrl::StrictMode);
    if (!isWebUrl(target.url)) {
        *error = QStringLiteral("--webhook needs an http or https URL, not \"%1\"")
                     .arg(target.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                              QUrl::RemovePath | QUrl::RemoveFragment));
        return std::nullopt;
    }
    if (words.size() == 2) {
        // "template=" is 9 characters long, so a size of exactly 9 means no file name follows. A
        // path with a space has already failed, as it makes a third word.
        if (!words[1].startsWith(u"template=") || words[1].size() == 9) {
            *error = QStringLiteral("--webhook: \"%1\" is not template=FILE").arg(words[1]);
            return std::nullopt;
        }
        target.templateFile = words[1].mid(9);
        QFile file(target.templateFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the webhook template %1").arg(target.templateFile);
            return std::nullopt;
        }
        // One byte past the limit is read, so that a larger file arrives as 65537 bytes and fails
        // the size check, while one of exactly 65536 passes it. The text is kept, and messagesFor
        // does not open the file.
        target.bodyTemplate = file.read(kMaxTemplateBytes + 1);
        const bool json = target.templateFile.endsWith(u".json", Qt::CaseInsensitive);
        // messagesFor compares this with "application/json" to decide on escaping, so the two
        // literals must stay the same.
        target.contentType = json ? "application/json" : "text/plain; charset=utf-8";
        QString problem;
        // An empty bodyTemplate means the JSON event to messagesFor, so an empty file is refused
        // instead of quietly sending that. The || below then skips the check, which keeps this
        // reason.
        if (target.bodyTemplate.isEmpty())
            problem = QStringLiteral("empty");
        if (!problem.isEmpty() || !checkWebhookTemplate(target.bodyTemplate, json, &problem)) {
            *error =
                QStringLiteral("the webhook template %1: %2").arg(target.templateFile, problem);
            return std::nullopt;
        }
    }
    return target;
}

QByteArray webhookEvent(const Build &build, const QJsonObject &record)
{
    // Unlike the template's values this has no title, and without links in the record that key
    // holds an empty object.
    QJsonObject event{
        {QStringLiteral("event"), QString::fromLatin1(kEvent)},
        {QStringLiteral("id"), double(build.id)},
        {QStringLiteral("tab"), build.tab},
        {QStringLiteral("env"), build.env},
        {QStringLiteral("version"), build.version},
        {QStringLiteral("buildNumber"), build.buildNumber},
        {QStringLiteral("buildName"), build.buildName},
        {QStringLiteral("branch"), build.branch},
        {QStringLiteral("commit"), build.commit},
        {QStringLiteral("notes"), build.updateInfo},
        {QStringLiteral("sha256"), build.sha256},
        {QStringLiteral("uploadedAt"), build.uploadedAt},
        {QStringLiteral("links"), record.value(QStringLiteral("links")).toObject()},
    };
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

std::vector<WebhookMessage> Webhooks::messagesFor(const Build &build,
                                                  const QJsonObject &record) const
{
    std::vector<WebhookMessage> messages;
    for (const WebhookTarget &target : targets) {
        if (target.tab != u"*" && target.tab != build.tab)
            continue;
        WebhookMessage message;
        message.url = target.url.toString(QUrl::FullyEncoded);
        message.contentType = target.contentType;
        message.body =
            target.bodyTemplate.isEmpty()
                ? webhookEvent(build, record)
                : renderWebhookTemplate(target.bodyTemplate,
                                        target.contentType == "application/json", build, record);
        messages.push_back(std::move(message));
    }
    return messages;
}

namespace {

// One try in flight.
struct Transfer
{
    // Curl keeps pointers into the entry's body and to problem, so both live here, and sendDue
    // holds each Transfer by unique_ptr: its address stays put while the vector grows.
    OutboxEntry entry;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    char problem[CURL_ERROR_SIZE] = {};
    ~Transfer()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
    }
};

// The receiver's answer is not read: only its status matters, and that it arrives whole.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

WebhookSender::WebhookSender(BuildIndex &index, WebhookSending options)
    : m_index(index), m_options(std::move(options))
{
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A batch of 0 would make run's test, tried >= batch, true after an empty round, and the loop
    // would not wait. Of the limits below, a totalTimeoutMs of 40000 lifts the default lease from
    // 60000 to 80000.
    m_options.maxAttempts = std::max(1, m_options.maxAttempts);
    m_options.batch = std::max(1, m_options.batch);
    // A claim must outlast its try, or a slow try would be sent twice at once.
    m_options.leaseMs = std::max(m_options.leaseMs, m_options.totalTimeoutMs * 2);
    m_options.connectTimeoutMs = std::min(m_options.connectTimeoutMs, m_options.totalTimeoutMs);
    m_multi = curl_multi_init();
    // CURLOPT_NOPROXY replaces no_proxy: the environment's list, with loopback added.
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        if (const char *list = std::getenv(name); list && *list) {
            m_noProxy = QByteArray(list) + ',';
            break;
        }
    }
    m_noProxy += "127.0.0.0/8,localhost,::1";
}

WebhookSender::~WebhookSender()
{
    // The thread uses m_multi, so it must be joined before the handle is freed.
    stop();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

qint64 WebhookSender::now() const
{
    return m_options.nowMs ? m_options.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void WebhookSender::start()
{
    // A second call while the thread exists does nothing. stop is final: m_stopping is not
    // cleared, so a later start makes a thread that ends at once.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void WebhookSender::stop()
{
    {
        // m_stopping is atomic, yet set under the lock: otherwise it could change between run's
        // test and its sleep, and the notify would be missed until pollMs passed.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread may be waiting in curl_multi_poll instead of on m_wake, and the notify does not
    // reach it there.
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    if (m_thread.joinable())
        m_thread.join();
}

void WebhookSender::wake()
{
    {
        std::lock_guard lock(m_mutex);
        // A round under way is not cut short; the flag stays set, so the wait after that round
        // returns at once.
        m_woken = true;
    }
    m_wake.notify_all();
}

void WebhookSender::run()
{
    QString said; // while the index cannot be read, the reason once, not every round
    while (!m_stopping) {
        QString error;
        const auto tried = sendDue(&error);
        if (!tried && error != said)
            std::fprintf(stderr, "orvo_catalogue_server: webhooks: %s\n", qPrintable(error));
        said = tried ? QString() : error;
        // A full batch goes straight to the next round: with 40 entries due and a batch of 16,
        // rounds of 16, 16 and 8 run before the wait.
        if (tried && *tried >= m_options.batch)
            continue; // more may be waiting
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(m_options.pollMs),
                        [this] { return m_woken || m_stopping; });
        m_woken = false;
    }
}

std::optional<int> WebhookSender::sendDue(QString *error)
{
    // m_multi serves one thread at a time, so a direct call must not overlap a round of the
    // sender's thread. An empty claim is not an error: 0 is returned.
    auto claimed = m_index.claimWebhooks(m_options.batch, now(), m_options.leaseMs, error);
    if (!claimed)
        return std::nullopt;
    CURLM *multi = static_cast<CURLM *>(m_multi);
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (OutboxEntry &entry : *claimed) {
        auto transfer = std::make_unique<Transfer>();
        transfer->entry = std::move(entry);
        CURL *easy = transfer->easy = curl_easy_init();
        const WebhookMessage &message = transfer->entry.message;
        const QByteArray url = message.url.toUtf8();
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect is thus an answer like 301, outside 200 to 299, and counts as a failed try.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, message.body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(message.body.size()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(m_options.totalTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_options.lowSpeedTimeS);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->problem);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvo_catalogue_server");
        // A proxy from the environment is used (an office's way out), never for this machine.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, m_noProxy.constData());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        // A receiver can tell a second try of the same call from a new one.
        const QByteArray type = "Content-Type: " + message.contentType;
        // The id stays the same over the tries while the attempt rises: entry 7 on its second try
        // has attempts 1 and sends 7 and 2.
        const QByteArray delivery = "X-Orvo-Delivery: " + QByteArray::number(transfer->entry.id);
        const QByteArray attempt =
            "X-Orvo-Attempt: " + QByteArray::number(transfer->entry.attempts + 1);
        // The empty Expect: stops curl from asking for 100 Continue and waiting for it before a
        // larger body.
        for (const QByteArray &line : {type, delivery, attempt, QByteArray("Expect:")})
            transfer->headers = curl_slist_append(transfer->headers, line.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        curl_multi_add_handle(multi, easy);
        transfers.push_back(std::move(transfer));
    }
    const int tried = int(transfers.size());
    const auto outcome = [&](Transfer &transfer, CURLcode result) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        QString problem;
        bool recorded = false;
        const OutboxEntry &entry = transfer.entry;
        // Both tests count: an answer cut short can carry status 200 with a failed result, and
        // without an answer status stays 0.
        if (result == CURLE_OK && status >= 200 && status < 300) {
            recorded = m_index.webhookSent(entry.id, &problem);
        } else {
            const QString reason =
                result != CURLE_OK
                    ? QStringLiteral("%1 (%2)").arg(QString::fromUtf8(curl_easy_strerror(result)),
                                                    QString::fromUtf8(transfer.problem).trimmed())
                    : QStringLiteral("answered HTTP %1").arg(status);
            // attempts holds the tries before this one: with maxAttempts 3, values 0 and 1 lead to
            // a retry and 2 gives the entry up.
            if (entry.attempts + 1 >= m_options.maxAttempts) {
                recorded = m_index.webhookFailed(entry.id, reason, &problem);
            } else {
                const auto &backoff = m_options.backoffMs;
                // By default attempts 0 waits 1000 ms and 1 waits 4000; larger values reuse the
                // last entry. max keeps a negative count from turning into a huge size_t.
                const qint64 wait = backoff.empty()
                                        ? 0
                                        : backoff[std::min(size_t(std::max(entry.attempts, 0)),
                                                           backoff.size() - 1)];
                recorded = m_index.webhookRetry(entry.id, now() + wait, reason, &problem);
            }
        }
        // The entry then stays claimed and comes due after its lease, even if the receiver has
        // accepted it.
        if (!recorded)
            std::fprintf(stderr, "orvo_catalogue_server: webhook %lld: %s\n",
                         static_cast<long long>(entry.id), qPrintable(problem));
    };
    int running = tried;
    while (running > 0 && !m_stopping) {
        curl_multi_perform(multi, &running);
        int left = 0;
        // One perform can finish several transfers, so the queue is emptied before the loop tests
        // running; otherwise the last outcomes would be lost.
        while (CURLMsg *done = curl_multi_info_read(multi, &left)) {
            if (done->msg != CURLMSG_DONE)
                continue;
            Transfer *transfer = nullptr;
            curl_easy_getinfo(done->easy_handle, CURLINFO_PRIVATE, &transfer);
            // Copied out first: the message done points to is gone once its handle is removed.
            const CURLcode result = done->data.result;
            curl_multi_remove_handle(multi, done->easy_handle);
            // Recorded at once: a crash from here on sends this call again after its lease.
            outcome(*transfer, result);
            const auto it = std::find_if(transfers.begin(), transfers.end(),
                                         [&](const auto &t) { return t.get() == transfer; });
            transfers.erase(it);
        }
        if (running > 0)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // Stopped with tries in flight: they stay claimed and are tried again after the lease.
    for (const auto &transfer : transfers)
        curl_multi_remove_handle(multi, transfer->easy);
    return tried;
}

} // namespace orvo::server
