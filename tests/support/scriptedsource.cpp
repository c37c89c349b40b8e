/*
 * Answers catalogue requests from memory. fetch() logs the call, settles delay, error and page at
 * once, and leaves only the delivery to a timer on the context's scheduler. Unless answerWith
 * supplies the page, pageFor() builds it from copies of the mock's records, changed as the
 * settings ask.
 */
#include "support/scriptedsource.h"

#include "core/scheduler.h"
#include "support/fakes.h"

namespace orvo::test {

void ScriptedSource::fetch(const QString &tab, const QString &env, const OptText &query,
                           qint64 page, Callback<AppListPtr> done)
{
    calls.push_back(Call{tab, env, query, page});
    // Decided at request time, so a test can change the answer for later requests only.
    QString error = failWith;
    int delay = delayMs;
    if (!script.empty()) {
        // A script entry replaces the default delay in any case, but an entry with an empty error
        // leaves failWith in force.
        delay = script.front().delayMs;
        if (!script.front().error.isEmpty())
            error = script.front().error;
        script.pop_front();
    }
    // Decided at request time too: the answer a test had set up when the list asked.
    const AppListPtr answer =
        answerWith ? answerWith(calls.back()) : pageFor(tab, env, query, page);
    context().scheduler().singleShot(delay, nullptr, [=] {
        // The lambda holds copies, so later changes to the settings do not reach it. An error wins
        // over the page, even one from answerWith.
        if (!error.isEmpty()) {
            done(Result<AppListPtr>::failure(error));
            return;
        }
        done(Result<AppListPtr>::success(answer));
    });
}

AppListPtr ScriptedSource::pageFor(const QString &tab, const QString &env, const OptText &query,
                                   qint64 page) const
{
    const AppListPtr mock = mockPage(tab, env);
    auto list = std::make_shared<AppList>();
    list->total = total;
    const qint64 number = repeatFirstPage ? 1 : page;
    list->page = claimedPage > 0 ? claimedPage : page;
    list->list.reserve(size_t(pageSize));
    for (int i = 0; i < pageSize; ++i) {
        // With pageSize 10, page 3 gets ids 20 to 29; with a total of 25 it stops after id 24.
        const qint64 id = (number - 1) * pageSize + i;
        if (id >= total)
            break; // past the end of the catalogue
        // The record is copied before it is changed, so the mock's own stays as it was.
        auto copy = std::make_shared<AppArguments>(*mock->list[size_t(i % 10)]);
        copy->id = id;
        if (markAnswers)
            copy->buildName = QStringLiteral("q=%1 p=%2")
                                  .arg(query.value_or(QStringLiteral("<absent>")))
                                  .arg(page);
        if (!versionSuffix.isEmpty())
            copy->version = *copy->version + versionSuffix;
        if (distinctPackages) {
            const QString url = copy->downloadUrl.value_or(QString());
            const qsizetype dot = url.lastIndexOf(u'.');
            copy->downloadUrl = url.left(dot) + QStringLiteral("-%1").arg(id) + url.mid(dot);
        }
        list->list.push_back(std::move(copy));
    }
    return list;
}

} // namespace orvo::test
