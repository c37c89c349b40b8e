#include "scriptedsource.h"

#include "core/scheduler.h"
#include "platform/services.h"

namespace orvo::test {

void ScriptedSource::fetch(const QString &tab, const QString &env, const Text &query, qint64 page,
                           Callback<AppListPtr> done)
{
    calls.push_back(Call{tab, env, query, page});
    // Decided at request time, so a test can change the answer for later requests only.
    const QString error = failWith;
    const qint64 count = total;
    Services::scheduler().singleShot(delayMs, nullptr, [=] {
        if (!error.isEmpty()) {
            done(Result<AppListPtr>::failure(error));
            return;
        }
        auto list = std::make_shared<AppList>(*mockPage(tab, env));
        list->total = count;
        done(Result<AppListPtr>::success(list));
    });
}

} // namespace orvo::test
