#pragma once

#include "api/get.h"

#include <QString>
#include <deque>
#include <vector>

namespace orvo::test {

// A catalogue source that records every request and answers like the mock (ten records,
// 300 ms later on the registered scheduler), with a chosen total, or fails on demand.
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
    // Every record gets a package URL of its own ("…/tarn-p<page>-<n>.ipa"); the mock's records
    // all share one.
    bool distinctPackages = false;

    void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
               Callback<AppListPtr> done) override;
};

} // namespace orvo::test
