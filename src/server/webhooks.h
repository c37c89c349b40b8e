#pragma once

#include "buildIndex.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvo::server {

// Where the uploads of a product line are announced. The body is the JSON event
// (webhookEvent) unless a template is given: then it is the template with its placeholders
// filled in (renderWebhookTemplate), sent as the template's content type.
struct WebhookTarget
{
    QString tab; // a product line, or "*" for every one
    QUrl url;    // http or https only
    QString templateFile;
    QByteArray contentType = "application/json";
    QByteArray bodyTemplate; // empty: the JSON event
};

// One --webhook value: "TAB=URL" or "TAB=URL template=FILE" (the template read and checked
// here). A URL holds no space, so the space ends it.
std::optional<WebhookTarget> parseWebhook(const QString &value, QString *error);

// The webhooks of a server: the messages an upload makes, one per target of its product line.
struct Webhooks
{
    std::vector<WebhookTarget> targets;

    bool empty() const { return targets.empty(); }
    // record: the build's catalogue record (its links are taken from it).
    std::vector<WebhookMessage> messagesFor(const Build &build, const QJsonObject &record) const;
};

// The JSON event of an upload: {"event": "build.uploaded", "id", "tab", "env", "version",
// "buildNumber", "buildName", "branch", "commit", "notes", "sha256", "uploadedAt", "links"}.
QByteArray webhookEvent(const Build &build, const QJsonObject &record);

// The placeholders a template may use, by name: {event} {id} {tab} {env} {version} ...
QStringList webhookPlaceholders();
// Fills in a template's placeholders ({name}: one of webhookPlaceholders()). Values go in as
// text, never read as template again; with json they are escaped as the inside of a JSON
// string ("{notes}" in the template gives a valid string whatever the notes hold). Any other
// brace is kept as it is.
QByteArray renderWebhookTemplate(const QByteArray &text, bool json, const Build &build,
                                 const QJsonObject &record);
// Checks a template: its size, every {name} known, and (json) that it is valid JSON once
// filled in, so that a typo shows at start rather than at the first upload.
bool checkWebhookTemplate(const QByteArray &text, bool json, QString *error);

// How the outbox is sent. A try that answers anything but 2xx, cuts its answer, stalls or
// takes too long is failed; after maxAttempts tries the entry is given up with the reason.
struct WebhookSending
{
    int maxAttempts = 3;
    std::vector<qint64> backoffMs = {1000, 4000}; // before the second and the third try
    qint64 connectTimeoutMs = 5000;
    qint64 totalTimeoutMs = 15000;
    long lowSpeedTimeS = 5; // less than a byte a second for this long: stalled
    // A claim outlives its try by far: another server takes the entry over only once the
    // server that claimed it is gone.
    qint64 leaseMs = 60000;
    qint64 pollMs = 500; // how often the outbox is read without a wake (retries, other servers)
    int batch = 16;      // entries claimed and sent at once
    std::function<qint64()> nowMs; // empty: the system clock
};

// Sends the outbox: claims due entries (across servers no entry goes to two claimers), POSTs
// them with libcurl, many at once, and records each outcome as soon as its try ends, so that
// the time between a receiver's answer and the entry marked sent is as short as it can be.
// Runs on a thread of its own (the index takes calls from several threads); an upload only
// wakes it.
class WebhookSender
{
public:
    WebhookSender(BuildIndex &index, WebhookSending options); // index outlives the sender
    ~WebhookSender(); // stops the thread; a try cut short is sent again after its lease
    WebhookSender(const WebhookSender &) = delete;
    WebhookSender &operator=(const WebhookSender &) = delete;

    void start(); // the thread: sendDue, then waits pollMs or for wake()
    void stop();
    void wake(); // something new is in the outbox

    // One round on the caller's thread: claims what is due now and tries it. Returns the number
    // of entries tried, or none with the reason when the outbox cannot be read.
    std::optional<int> sendDue(QString *error);

private:
    qint64 now() const;
    void run();

    BuildIndex &m_index;
    WebhookSending m_options;
    void *m_multi = nullptr; // CURLM
    QByteArray m_noProxy;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

} // namespace orvo::server
