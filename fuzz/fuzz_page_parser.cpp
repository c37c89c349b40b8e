// libFuzzer target: any bytes a catalogue server might send go through the page parser, which
// must either fail or give a page a list can apply as it is.
#include "api/catalogueParser.h"

#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                    qsizetype(size));
    const orvo::Result<orvo::AppListPtr> result = orvo::parsePage(body);
    if (!result.ok()) {
        require(!result.error().isEmpty());
        return 0;
    }
    const orvo::AppList &page = *result.value();
    require(page.total >= 0 && page.total <= orvo::kMaxCatalogueTotal);
    require(page.page >= 1 && page.page <= orvo::kMaxCataloguePage);
    require(qint64(page.list.size()) <= page.total);
    for (const auto &record : page.list) {
        require(record != nullptr);
        require(record->tab && record->env && record->packageName && record->downloadUrl &&
                record->updateInfo && record->createTime && record->bundleIdentifier &&
                record->buildName && record->packageType && record->version &&
                record->groupName);
    }
    return 0;
}
