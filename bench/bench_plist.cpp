// How fast, and in how much memory, the server refuses an IPA whose Info.plist would crash or
// swamp libplist (scripts/make-hostile-plists.py): the whole reading of the package, from the
// ZIP to the refusal, as an upload's answer does it. Reported per package: CPU time, and the
// growth of the process's peak resident set over the run ("peak_growth_kib"), which stays
// near zero once the first refusal has warmed up.
#include "packageFacts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

QTemporaryDir *folder()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        QProcess make;
        make.start(QStringLiteral("python3"),
                   {QStringLiteral(ORVO_SOURCE_DIR "/scripts/make-hostile-plists.py"), dir.path()});
        return make.waitForFinished(60000) && make.exitCode() == 0;
    }();
    return made ? &dir : nullptr;
}

long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_RefuseHostilePlist(benchmark::State &state, const char *name)
{
    QTemporaryDir *dir = folder();
    if (!dir) {
        state.SkipWithError("scripts/make-hostile-plists.py failed");
        return;
    }
    const QString file = dir->filePath(QLatin1String(name));
    QString problem;
    (void)orvo::server::inspectPackage(file, &problem); // warm: the allocator's first pages
    const long before = peakKib();
    for (auto _ : state) {
        const auto facts = orvo::server::inspectPackage(file, &problem);
        benchmark::DoNotOptimize(facts);
        if (facts)
            state.SkipWithError("a hostile package was read");
    }
    state.counters["peak_growth_kib"] = double(peakKib() - before);
}

BENCHMARK_CAPTURE(BM_RefuseHostilePlist, xml_deep, "xml-deep.ipa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseHostilePlist, binary_deep, "binary-deep.ipa")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseHostilePlist, dag, "dag.ipa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseHostilePlist, cycle, "cycle.ipa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseHostilePlist, xml_many, "xml-many.ipa")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
