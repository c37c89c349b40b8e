#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orvo {

class EventBus;

// The behaviour of one opened search page, together with the part of the page machinery that
// it relies on (query text, which body is shown, focus, opening progress). The page creates
// one when it opens and drops it when it closes.
//
// Every change of the query text or of the body runs build(): buildLeading, buildActions and
// buildSuggestions or buildResults, as the view shows them.
class SearchDelegate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool showingResults READ showingResults NOTIFY bodyChanged)
    Q_PROPERTY(double transitionProgress READ transitionProgress WRITE setTransitionProgress NOTIFY
                   transitionProgressChanged)
    Q_PROPERTY(bool opened READ opened NOTIFY openedChanged)
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)
    // buildActions: the clear button, or nothing.
    Q_PROPERTY(bool clearShown READ clearShown NOTIFY built)
    // buildSuggestions and buildResults: the search list, created once for each stretch of
    // non-empty text and kept when the text is submitted.
    Q_PROPERTY(bool listShown READ listShown NOTIFY built)
    Q_PROPERTY(int listGeneration READ listGeneration NOTIFY built)
    Q_PROPERTY(QString listTab READ listTab NOTIFY built)
    Q_PROPERTY(QString listEnv READ listEnv NOTIFY built)
    Q_PROPERTY(QString listQuery READ listQuery NOTIFY built)
    Q_PROPERTY(int buildCount READ buildCount NOTIFY built)

public:
    explicit SearchDelegate(QObject *parent = nullptr);
    ~SearchDelegate() override;

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    bool showingResults() const { return m_results; }
    double transitionProgress() const { return m_progress; }
    void setTransitionProgress(double progress);
    bool opened() const { return m_opened; }
    bool closing() const { return m_closing; }

    bool clearShown() const { return m_clearShown; }
    bool listShown() const { return m_listShown; }
    int listGeneration() const { return m_listGeneration; }
    QString listTab() const { return m_listTab; }
    QString listEnv() const { return m_listEnv; }
    QString listQuery() const { return m_listQuery; }
    int buildCount() const { return m_builds; }

    // The opening transition has finished: the field takes the focus if suggestions show.
    Q_INVOKABLE void openingFinished();
    // Enter or the keyboard's search action.
    Q_INVOKABLE void submit();
    // The query field gained or lost the keyboard focus.
    Q_INVOKABLE void setFieldFocused(bool focused);
    // The clear button.
    Q_INVOKABLE void clear();
    // Switch the body to the suggestions view and give the field the focus.
    Q_INVOKABLE void showSuggestions();
    // The leading control and the system back request: close with no result.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void queryChanged();
    void bodyChanged();
    void transitionProgressChanged();
    void openedChanged();
    void closingChanged();
    void built();
    void focusRequested();
    void unfocusRequested();

private:
    void build();
    void buildSuggestions();
    void buildResults();
    void showList();
    void setResults(bool results);

    QString m_query;
    bool m_results = false;
    bool m_fieldFocused = false;
    double m_progress = 0;
    bool m_opened = false;
    bool m_closing = false;

    bool m_clearShown = false;
    bool m_listShown = false;
    int m_listGeneration = 0;
    QString m_listTab, m_listEnv, m_listQuery;
    int m_builds = 0;

    QPointer<EventBus> m_bus; // of the context the page was made in
    std::function<void()> m_done;
};

} // namespace orvo
