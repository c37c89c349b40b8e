#pragma once

#include "api/get.h"

#include <QString>
#include <deque>
#include <functional>
#include <vector>

namespace orvo::test {

// A catalogue source that records every request and answers like the mock (ten records,
// 300 ms later on the clock of the app's context), with a chosen total, or fails on demand.
// Unlike the mock it is an honest catalogue by default: page n holds the builds with ids
// (n-1)*pageSize onwards (none from `total` on), and says it is page n.
class ScriptedSource final : public CatalogueSource
{
public:
    struct Call
    {
        QString tab, env;
        OptText query;
        qint64 page = 1;
    };
    // How the next request is answered; taken in request order, the defaults below after that.
    struct Answer
    {
        int delayMs = 300;
        QString error; // non-empty: this error instead of a page
    };

    std::vector<Call> calls;
    qint64 total = 100;
    QString failWith; // non-empty: every answer is this error
    int delayMs = 300;
    std::deque<Answer> script;
    // Every record names the question it answers in its buildName ("q=<query> p=<page>"), so a
    // test can tell which answer a list shows.
    bool markAnswers = false;
    // Appended to every version (for answers that differ from earlier ones).
    QString versionSuffix;
    // Every record gets a package URL of its own ("…/tarn-<id>.ipa"); the mock's records all
    // share one.
    bool distinctPackages = false;
    // Records a page (more than ten: the mock's ten over and over, each with its own id).
    int pageSize = 10;
    // A lying catalogue: the page number every answer claims (0: the page asked for), and
    // whether every answer holds page 1's builds, whichever page was asked for.
    qint64 claimedPage = 0;
    bool repeatFirstPage = false;
    // When set, the answer to every request, whatever the settings above say.
    std::function<AppListPtr(const Call &)> answerWith;

    // The page as the source answers it.
    AppListPtr pageFor(const QString &tab, const QString &env, const OptText &query,
                       qint64 page) const;

    void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
               Callback<AppListPtr> done) override;
};

} // namespace orvo::test
