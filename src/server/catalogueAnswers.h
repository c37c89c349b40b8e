#pragma once

#include "buildStore.h"
#include "pageCache.h"
#include "reply.h"
#include "webhooks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace orvo::server {

struct PackageUpload;

// The answers of the catalogue server, as plain functions over the store (its index and the
// catalogue of the index's latest state); HTTP itself is the front's (catalogueServer.h).
//
// Every change (an upload, delete, pin or prune) is committed through BuildStore, whose reload
// publishes the next catalogue: that is what drops the rendered pages (PageCache follows the
// catalogue it is asked with), and what the next answer reads.

// What the answers are computed from.
struct AnswerContext
{
    BuildStore &store;
    QUrl publicUrl;    // base of the links in the answers
    int pageSize = 10; // builds per catalogue page
    PageCache &pages;  // rendered catalogue pages
    // The calls an upload makes, written with its build, and the sender woken once it is
    // committed; none without webhooks.
    const Webhooks *webhooks = nullptr;
    WebhookSender *webhookSender = nullptr;
};

// What an answer reads of a request whose head the front has checked.
struct Question
{
    QByteArray method;
    QByteArray path;  // the target before '?', as it arrived (not decoded)
    QByteArray query; // after '?', as it arrived
    QByteArray accept;
    QByteArray ifNoneMatch;
    QByteArray authorization;
};

// The answer to any request but an upload: the change API, the browsers' pages, the
// catalogue, packages, the stable links and the start text. A package is answered with its
// file (Reply::file), for the front to send.
Reply answer(const AnswerContext &context, const Question &question);

// GET /catalogue?tab=&env=[&page=][&query=][&branch=]: the page, cached per catalogue, or 304
// when ifNoneMatch names its ETag.
Reply catalogueAnswer(const AnswerContext &context, const QByteArray &query,
                      const QByteArray &ifNoneMatch);
// GET /api/v1/branches?tab=&env=: {"branches": [...]}, the branches of the builds that
// question lists, newest first, at most kMaxBranches.
inline constexpr qsizetype kMaxBranches = 200;
Reply branchesAnswer(const AnswerContext &context, const QByteArray &query);
// A catalogue page's body and its ETag.
PageCache::Page renderPage(const AnswerContext &context, const BuildFolder &current,
                           const QString &tab, const QString &env,
                           const std::optional<QString> &search, qint64 page,
                           const QString &branch = {});
// /packages/<path below the root>: rawPath is what follows /packages/, not decoded.
Reply packageAnswer(const AnswerContext &context, const QByteArray &rawPath);
// /b/<id>, /b/<id>/package, /b/<id>/<package name>, /b/<id>/manifest.plist and
// /l/<tab>/<env>/latest.
Reply linkedAnswer(const AnswerContext &context, const QByteArray &path, const QByteArray &query);
// DELETE /api/v1/builds/<id>, POST /api/v1/builds/<id>/pin and /unpin.
Reply changeAnswer(const AnswerContext &context, const QByteArray &method, const QByteArray &path,
                   const QByteArray &authorization);
// POST /api/v1/builds once its body is read: the package checked, inspected and kept, 201
// with its record; or the refusal.
Reply uploadAnswer(const AnswerContext &context, PackageUpload &upload);

// The token an Authorization header names; none with the refusal (401, or 503 when the index
// cannot be read).
std::optional<Token> authorize(BuildStore &store, const QByteArray &authorization, Reply *refusal);
// A build's record as the answers give it, with its links.
QJsonObject recordOf(const AnswerContext &context, const Build &build);
// Whether an If-None-Match list names this entity tag (weak comparison, as for GET).
bool tagListed(const QByteArray &list, const QByteArray &tag);

} // namespace orvo::server
