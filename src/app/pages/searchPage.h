#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace orvo {

// Module variables of the search page: the product line and environment of the list that the
// page shows. Shared by every search and kept between them.
QString &searchTab();
QString &searchEnv();

// Opens the search page above the current screen. Note the swap: `env` carries the
// product-line key and `tab` the environment; only when both are given do they replace the
// previous search's values. `done` runs once the page has closed (with no value).
void SearchPage(const std::optional<QString> &env, const std::optional<QString> &tab,
                std::function<void()> done = {});

// What QML sees of the search page module: the opening call for the header's search icons
// and the two module variables. MyApp pushes the page on its stack when asked.
class Search : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString searchTab READ tab NOTIFY valuesChanged)
    Q_PROPERTY(QString searchEnv READ env NOTIFY valuesChanged)
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT)

public:
    static Search *instance();
    static Search *create(QQmlEngine *, QJSEngine *);

    QString tab() const { return searchTab(); }
    QString env() const { return searchEnv(); }
    QUrl pageUrl() const;

    // From QML: null or undefined count as not given.
    Q_INVOKABLE void open(const QVariant &env = {}, const QVariant &tab = {});

    // Bookkeeping of the page's life, for SearchPage's completion.
    void requestOpen(std::function<void()> done);
    std::function<void()> takePendingCompletion();
    void notifyValuesChanged() { Q_EMIT valuesChanged(); }

Q_SIGNALS:
    void valuesChanged();
    void openRequested(const QUrl &page);

private:
    // One instance, which QML gets through create(): a public default constructor would
    // make the engine build its own (Qt 6.4 prefers it to the factory).
    friend class AppObjects; // the one owner
    explicit Search(QObject *parent = nullptr) : QObject(parent) {}
    std::function<void()> m_pending;
};

} // namespace orvo
