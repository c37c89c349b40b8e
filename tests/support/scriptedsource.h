#pragma once

#include "api/get.h"

#include <QString>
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
        Text query;
        qint64 page = 1;
    };

    std::vector<Call> calls;
    qint64 total = 100;
    QString failWith; // non-empty: every answer is this error
    int delayMs = 300;

    void fetch(const QString &tab, const QString &env, const Text &query, qint64 page,
               Callback<AppListPtr> done) override;
};

} // namespace orvo::test
