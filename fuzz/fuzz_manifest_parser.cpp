// libFuzzer target: any bytes an uploaded APK may hold as its AndroidManifest.xml go through
// the server's binary XML reader, which must either refuse them with a reason or give facts
// no longer than it allows.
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
    const auto facts = orvo::server::parseAndroidManifest(bytes, &problem);
    if (!facts) {
        require(!problem.isEmpty());
        return 0;
    }
    require(!facts->identifier.isEmpty());
    for (const QString *text :
         {&facts->identifier, &facts->version, &facts->buildNumber, &facts->title, &facts->minOs})
        require(text->size() <= 4096);
    return 0;
}
