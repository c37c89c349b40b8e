#include "pages/searchDelegate.h"

#include "context/appContext.h"
#include "eventBus/home.h"
#include "navigation/router.h"
#include "pages/searchPage.h"
#include "util/args.h"

namespace orvo {

SearchDelegate::SearchDelegate(QObject *parent)
    : QObject(parent), m_bus(&AppContext::current().bus()),
      m_done(AppContext::current().search().takePendingCompletion())
{
    build(); // the first build: empty query, suggestions view, nothing published
}

SearchDelegate::~SearchDelegate()
{
    // The home lists this page's texts filtered or emptied go back to their own catalogue.
    if (m_bus)
        m_bus->fire(SearchClosed{});
    if (m_done)
        m_done();
}

void SearchDelegate::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    build();
}

void SearchDelegate::setTransitionProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT transitionProgressChanged();
}

void SearchDelegate::openingFinished()
{
    if (m_opened || m_closing)
        return;
    m_opened = true;
    Q_EMIT openedChanged();
    if (!m_results)
        Q_EMIT focusRequested();
}

void SearchDelegate::submit()
{
    if (m_closing)
        return;
    Q_EMIT unfocusRequested();
    setResults(true);
}

void SearchDelegate::setFieldFocused(bool focused)
{
    m_fieldFocused = focused;
    if (focused && m_results && !m_closing)
        setResults(false);
}

void SearchDelegate::clear()
{
    if (m_closing)
        return;
    setQuery(QString());
    m_bus->fire(SearchQuery{m_query});
    showSuggestions();
}

void SearchDelegate::showSuggestions()
{
    setResults(false);
    Q_EMIT focusRequested();
}

void SearchDelegate::close()
{
    if (m_closing)
        return;
    m_closing = true;
    Q_EMIT closingChanged();
    AppContext::current().router().pop();
}

void SearchDelegate::setResults(bool results)
{
    if (results == m_results)
        return;
    m_results = results;
    Q_EMIT bodyChanged();
    build();
}

void SearchDelegate::build()
{
    ++m_builds;
    // buildLeading is the view's: the back control follows transitionProgress.
    m_clearShown = !m_query.isEmpty(); // buildActions
    if (m_results)
        buildResults();
    else
        buildSuggestions();
    Q_EMIT built();
}

void SearchDelegate::buildResults()
{
    // The results of the submitted text are the build list that already shows them; it is
    // kept, so submitting neither blanks the body nor loads again.
    if (m_query.isEmpty()) {
        m_listShown = false;
        return;
    }
    showList();
}

void SearchDelegate::showList()
{
    if (m_listShown)
        return;
    m_listShown = true;
    ++m_listGeneration;
    m_listTab = searchTab();
    m_listEnv = searchEnv();
    m_listQuery = m_query;
}

void SearchDelegate::buildSuggestions()
{
    if (m_query.isEmpty()) {
        m_listShown = false;
        return;
    }
    // Publish first, then create the list: a new list loads its first page through its own
    // start and hears only the texts that come after.
    m_bus->fire(SearchQuery{m_query});
    showList();
}

} // namespace orvo
