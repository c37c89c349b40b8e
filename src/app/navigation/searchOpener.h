#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orvo {

// Module variables of the search page: the product line and environment of the list that the
// page shows. Shared by every search and kept between them.
QString &searchTab();
QString &searchEnv();

// What QML sees of the search page module: the opening call for the header's search icons
// and the two module variables. MyApp pushes the page on its stack when asked. Signals only:
// it knows no view. The app's context owns the one of a run; QML reaches it as
// AppContext.search.
class Search : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the search opener of a run is AppContext.search")
    Q_PROPERTY(QString searchTab READ tab NOTIFY valuesChanged)
    Q_PROPERTY(QString searchEnv READ env NOTIFY valuesChanged)
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT)

public:
    using QObject::QObject;

    QString tab() const { return searchTab(); }
    QString env() const { return searchEnv(); }
    QUrl pageUrl() const;

    // From QML: null or undefined count as not given.
    Q_INVOKABLE void open(const QVariant &env = {}, const QVariant &tab = {});

    // Opens the page above the current screen (see SearchPage in pages/searchPage.h).
    void open(const std::optional<QString> &env, const std::optional<QString> &tab,
              std::function<void()> done);

    // Bookkeeping of the page's life, for SearchPage's completion.
    void requestOpen(std::function<void()> done);
    std::function<void()> takePendingCompletion();
    void notifyValuesChanged() { Q_EMIT valuesChanged(); }

Q_SIGNALS:
    void valuesChanged();
    void openRequested(const QUrl &page);

private:
    std::function<void()> m_pending;
};

} // namespace orvo
