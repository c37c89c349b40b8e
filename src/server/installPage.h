#pragma once

#include "buildStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

namespace orvo::server {

// The pages a browser gets from the catalogue server (docs/catalogue-protocol.md, "Pages for
// browsers"): a build's install page, a page per product line and environment, the start page
// and their one stylesheet. Server-rendered HTML without scripts; every catalogue text is
// escaped and its direction controls neutralised.
struct WebAnswer
{
    int status = 200;
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// Whether an Accept header asks for a web page: it names text/html (or XHTML) with a weight
// above 0 and no lower than application/json's. A bare "*/*" is not a browser: it gets JSON.
bool wantsWebPage(const QByteArray &accept);

// The first value of one query parameter, form-decoded ('+' a blank, %XX escapes, UTF-8): none
// when it is absent; `bad` is set (and none returned) when it is not percent-encoded UTF-8.
std::optional<QString> queryParameter(const QByteArray &query, QByteArrayView name, bool *bad);

// The answer for a browser's GET or HEAD of path (query apart), or none when the path has no
// page for it, so that it is answered as for any other client (the catalogue is not even
// looked at then). The stylesheet is answered whatever the Accept header; the pages only when
// wantsWebPage(accept).
std::optional<WebAnswer> webAnswer(const BuildStore &store, const QUrl &publicUrl, int pageSize,
                                   const QByteArray &path, const QByteArray &query,
                                   const QByteArray &accept, const QByteArray &ifNoneMatch);

} // namespace orvo::server
