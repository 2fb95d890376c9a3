// Log throughput and the cost of taking and returning a pooled connection.
// The pool benchmark needs the DB_* environment (run it under
// tests/support/with-db.sh); without it that benchmark reports an error.
#include "core/DatabaseSettings.h"
#include "core/Log.h"
#include "core/SqlConnection.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_LogInfoLineToFile(benchmark::State& state)
{
    QTemporaryDir dir;
    Log::setForceConsoleOutput(false);
    Log::setLevel(Log::INFO);
    // A limit of 2^40 bytes is far above what the run writes, so the size limit never takes part
    // in the timing.
    Log::setMaxFileSize(1LL << 40);
    Log::open(dir.path() + "/bench_%1.log", "yyyy-MM-dd");
    const QString message = QStringLiteral("Stored instance 1.2.840.113619.2.55.3.604688119.969.1268071029.320 of study 42");
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::info(message, LogRanks::storeService, 17));
    state.SetItemsProcessed(state.iterations());
    Log::close();
}
BENCHMARK(BM_LogInfoLineToFile);

// With the level at INFO every trace call is refused, so this times the cost of a line that is
// dropped.
void BM_LogLineBelowLevel(benchmark::State& state)
{
    Log::setLevel(Log::INFO);
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::trace(QStringLiteral("dropped"), LogRanks::storeService));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineBelowLevel);

void BM_PooledConnectionTakeAndReturn(benchmark::State& state)
{
    // Without database settings from the DB_* environment the pool cannot open a connection, so
    // the run is reported as an error instead of timed.
    if (!DatabaseSettings::instance()->settingsIsLoaded()) {
        state.SkipWithError("DB_* environment not set");
        return;
    }
    Log::setLevel(Log::INFO);
    { SqlConnection warmUp; }
    // The warm-up above opens the pool's first connection untimed; each iteration then takes one
    // and returns it as the object leaves scope.
    for (auto _ : state) {
        SqlConnection connection;
        benchmark::DoNotOptimize(connection.isOpen());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledConnectionTakeAndReturn);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Kept off so log lines do not mix with the benchmark's console report.
    Log::setForceConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
