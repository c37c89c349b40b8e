#pragma once

#include "core/result.h"
#include "util/args.h"

#include <QObject>
#include <memory>

namespace orvo {

// The one place where catalogue data enters the app. A real catalogue-server client takes the
// mock's place by implementing this and being installed with setCatalogueSource(); callers do
// not change.
//
// Contract: fetch() returns at once; `done` is called exactly once, later, on the user-interface
// thread, with a complete page or an error. Calls are independent and may overlap.
class CatalogueSource
{
public:
    virtual ~CatalogueSource() = default;
    virtual void fetch(const QString &tab, const QString &env, const Text &query, qint64 page,
                       Callback<AppListPtr> done) = 0;
};

// Generates one page of ten records 300 ms after each call.
class MockCatalogueSource final : public CatalogueSource
{
public:
    void fetch(const QString &tab, const QString &env, const Text &query, qint64 page,
               Callback<AppListPtr> done) override;
};

void setCatalogueSource(std::shared_ptr<CatalogueSource> source); // null: back to the mock
std::shared_ptr<CatalogueSource> catalogueSource();

// The entry the build list calls.
void getDataList(const QString &tab, const QString &env, const Text &query,
                 Callback<AppListPtr> done, qint64 page = 1);

// The generator behind the mock source.
void mockData(const QString &tab, const QString &env, const Text &query, Callback<AppListPtr> done,
              qint64 getpage);

// Builds the ten mock records at once (the page mockData delivers after its wait).
AppListPtr mockPage(const QString &tab, const QString &env);

} // namespace orvo
