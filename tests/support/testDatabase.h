#pragma once

#include "buildIndex.h"
#include "support/pgcluster.h"

// The index a server test opens directly, on the engine under test (support/pgcluster.h).
namespace orvo::test {

inline std::unique_ptr<server::BuildIndex> openIndex(const QString &database, QString *error)
{
    return server::isPgDatabase(database) ? server::openPgIndex(database, error)
                                          : server::openSqliteIndex(database, error);
}

} // namespace orvo::test
