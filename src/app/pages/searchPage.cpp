/*
 * Hands the optional keys and the completion callback to the current context's search opener.
 */
#include "pages/searchPage.h"

#include "context/appContext.h"

namespace orvo {

void SearchPage(const std::optional<QString> &env, const std::optional<QString> &tab,
                std::function<void()> done)
{
    AppContext::current().search().open(env, tab, std::move(done));
}

} // namespace orvo
