// What the "安装到手机" package check costs on the user-interface thread: it reads the ZIP
// central directory of the downloaded package, so its time grows with the number of entries,
// not with the package's size.
#include "features/packageCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace orvo;

namespace {

void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

// An .ipa-shaped archive of `entries` empty stored files (CRCs left 0: only the directory is
// read).
QByteArray archive(int entries)
{
    QByteArray out;
    QByteArray directory;
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = "Payload/Tarn.app/Assets/image-" +
                                QByteArray::number(i).rightJustified(6, '0') + ".png";
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        for (int k = 0; k < 11; ++k)
            put16(out, 0);
        put16(out, quint16(name.size()));
        put16(out, 0);
        out.append(name);
        put32(directory, 0x02014b50);
        for (int k = 0; k < 12; ++k)
            put16(directory, 0);
        put16(directory, quint16(name.size()));
        for (int k = 0; k < 4; ++k)
            put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory.append(name);
    }
    const quint32 at = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, quint16(std::min(entries, 0xfffe)));
    put16(out, quint16(std::min(entries, 0xfffe)));
    put32(out, quint32(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

void BM_CheckPackage(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.ipa"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the archive");
        return;
    }
    file.write(archive(int(state.range(0))));
    file.close();
    for (auto _ : state) {
        const PackageCheck check = packageCheck::check(path, PackageKind::Ipa);
        benchmark::DoNotOptimize(check.ok);
        if (!check.ok)
            state.SkipWithError("the archive was refused");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckPackage)->Arg(100)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
