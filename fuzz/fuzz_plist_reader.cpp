// libFuzzer target: any bytes an uploaded IPA may hold as its Info.plist go through the
// server's bounds and then libplist, which must refuse them with a reason or give facts no
// longer than the reader allows; the bounds keep libplist's depth and copies small, so a
// crash in its recursion or a timeout is a finding.
#include "packageFacts.h"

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
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const auto facts = orvo::server::parseInfoPlist(bytes, &problem);
    if (!facts) {
        require(!problem.isEmpty());
        return 0;
    }
    require(facts->kind == u"ipa" && !facts->identifier.isEmpty());
    for (const QString *text :
         {&facts->identifier, &facts->version, &facts->buildNumber, &facts->title, &facts->minOs})
        require(text->size() <= 4096);
    return 0;
}
