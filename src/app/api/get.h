#pragma once

#include "core/result.h"
#include "core/settings.h"
#include "util/args.h"

#include <QObject>
#include <memory>

namespace orvo {

// The one place where catalogue data enters the app. A real catalogue-server client takes the
// mock's place by implementing this and being registered with Services::setCatalogueSource();
// callers do not change.
//
// Contract: fetch() returns at once; `done` is called exactly once, later, on the user-interface
// thread, with a complete page or an error. Calls are independent and may overlap.
class CatalogueSource
{
public:
    virtual ~CatalogueSource() = default;
    virtual void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
                       Callback<AppListPtr> done) = 0;
};

// Generates one page of ten records 300 ms after each call, with package links on the
// settings' file and build server hosts.
class MockCatalogueSource final : public CatalogueSource
{
public:
    explicit MockCatalogueSource(Settings settings = {}) : m_settings(std::move(settings)) {}
    void fetch(const QString &tab, const QString &env, const OptText &query, qint64 page,
               Callback<AppListPtr> done) override;

private:
    Settings m_settings;
};

// Shorthands for Services::setCatalogueSource() and Services::catalogueSource().
void setCatalogueSource(std::shared_ptr<CatalogueSource> source); // null: back to the mock
std::shared_ptr<CatalogueSource> catalogueSource();

// The entry the build list calls.
void getDataList(const QString &tab, const QString &env, const OptText &query,
                 Callback<AppListPtr> done, qint64 page = 1);

// The generator behind the mock source.
void mockData(const QString &tab, const QString &env, const OptText &query,
              Callback<AppListPtr> done, qint64 getpage, const Settings &settings = {});

// Builds the ten mock records at once (the page mockData delivers after its wait).
AppListPtr mockPage(const QString &tab, const QString &env, const Settings &settings = {});

} // namespace orvo
