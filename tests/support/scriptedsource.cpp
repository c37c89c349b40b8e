#include "support/scriptedsource.h"

#include "core/scheduler.h"
#include "platform/services.h"

namespace orvo::test {

void ScriptedSource::fetch(const QString &tab, const QString &env, const OptText &query,
                           qint64 page, Callback<AppListPtr> done)
{
    calls.push_back(Call{tab, env, query, page});
    // Decided at request time, so a test can change the answer for later requests only.
    QString error = failWith;
    int delay = delayMs;
    if (!script.empty()) {
        delay = script.front().delayMs;
        if (!script.front().error.isEmpty())
            error = script.front().error;
        script.pop_front();
    }
    const qint64 count = total;
    const bool mark = markAnswers;
    const QString suffix = versionSuffix;
    const bool distinct = distinctPackages;
    Services::scheduler().singleShot(delay, nullptr, [=] {
        if (!error.isEmpty()) {
            done(Result<AppListPtr>::failure(error));
            return;
        }
        auto list = std::make_shared<AppList>(*mockPage(tab, env));
        list->total = count;
        if (mark || !suffix.isEmpty() || distinct) {
            int n = 0;
            for (auto &record : list->list) {
                auto copy = std::make_shared<AppArguments>(*record);
                if (distinct) {
                    const QString url = copy->downloadUrl.value_or(QString());
                    const qsizetype dot = url.lastIndexOf(u'.');
                    copy->downloadUrl =
                        url.left(dot) + QStringLiteral("-p%1-%2").arg(page).arg(n++) + url.mid(dot);
                }
                if (mark)
                    copy->buildName = QStringLiteral("q=%1 p=%2")
                                          .arg(query.value_or(QStringLiteral("<absent>")))
                                          .arg(page);
                if (!suffix.isEmpty())
                    copy->version = *copy->version + suffix;
                record = std::move(copy);
            }
        }
        done(Result<AppListPtr>::success(list));
    });
}

} // namespace orvo::test
