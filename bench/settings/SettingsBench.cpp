// Settings are read on every DICOM command and HTTP request: a read must stay
// one locked hash lookup, also when many threads read at once.
#include "settings/ServicesSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

static void BM_ServicesGetter(benchmark::State& state)
{
    ServicesSettings* services = ServicesSettings::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(services->serverAeTitle());
        benchmark::DoNotOptimize(services->serviceUnsecStorePort());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ServicesGetter)->ThreadRange(1, 8)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ServicesSettings::instance(); // created before the threads start
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
