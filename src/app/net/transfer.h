#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace orvo::net {

// One GET as the network layer sends it. Redirects are never followed here: the caller sees
// the 3xx answer and decides (every hop is checked by the rules of the feature that asked).
struct Request
{
    QUrl url; // http or https; any other scheme fails at once
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray userAgent = "OrvoStore/1.0";
    // PEM roots trusted beside the system's (tests with their own TLS server).
    QByteArray extraCaPem;
    // The socket is read in pieces of this size, which is all the layer holds of a body.
    qint64 bufferBytes = 64 * 1024;
    // Chunked bodies as they came on the wire (sizes, extensions, trailers), so that the caller
    // judges the framing itself; the layer still ends the transfer where the last chunk ends.
    bool rawChunks = false;
    int connectTimeoutMs = 30000;
};

// How a transfer ended.
struct Outcome
{
    enum class Kind
    {
        Done,    // the answer ended as its framing says
        Connect, // no connection (refused, no such host, TLS handshake or certificate)
        NotHttp, // the peer's answer is not HTTP
        Cut,     // the connection ended early or was reset
        Timeout, // the connection could not be made in time
        Other,
    };
    Kind kind = Kind::Other;
    QString message;        // what went wrong, for a reason line; empty when done
    QByteArray httpVersion; // "1.1", "2" ... of the final answer, empty before one
};

// What the caller hears of a transfer. Called on the thread that started it, never inside
// start(); a handler may drop its Transfer at any time, after which nothing more is called.
struct Handler
{
    enum class Take
    {
        Continue,
        Pause, // keep this piece for later: the layer offers it again after resume()
        Stop,
    };
    // Every line of every head as it arrived (interim answers included, line end included).
    // False stops the transfer.
    std::function<bool(QByteArrayView line)> header;
    // A piece of the body.
    std::function<Take(const char *data, qsizetype size)> body;
    // Exactly once, unless the transfer was dropped or stopped by a handler first.
    std::function<void(const Outcome &)> done;
};

// A transfer in flight; dropping it ends the transfer without a further call.
class Transfer
{
public:
    virtual ~Transfer() = default;
    // Reads no more of the body until resume(); may be called from the body handler, after
    // its piece was taken.
    virtual void pause() = 0;
    // Takes up a paused body again (also one a handler paused with Take::Pause).
    virtual void resume() = 0;
};

// The one network layer both the catalogue client and the download manager use. Proxies come
// from the environment (http_proxy, https_proxy, ALL_PROXY, no_proxy); HTTP/2 is used where a
// TLS server offers it.
class Network
{
public:
    virtual ~Network() = default;
    virtual std::unique_ptr<Transfer> start(const Request &request, Handler handler) = 0;
};

// The text with the user information of every address in it left out: "http://alice:pw@proxy/"
// reads "http://proxy/", and so does a proxy written without a scheme ("alice:pw@proxy:3128").
// Messages that may name a proxy or an address pass through it before anyone sees them.
QString withoutUserInfo(const QString &text);

// The layer on libcurl, driven by the event loop of the thread that made it (socket notifiers
// and a timer, no thread of its own). The one to use unless a test brings another.
std::shared_ptr<Network> makeNetwork();

} // namespace orvo::net
