// QIDO-RS study searches through the route handler, on an archive filled by
// bench_archive_dao in the same database (see qido.sh):
//
//   bench/dicomweb/qido.sh pg|mysql [BUILD_DIR]
//
// Each search runs the whole handler: query parsing, the study finder,
// answer data sets and the DICOM JSON text. Reported as the median of ten
// repetitions.

#include "core/Log.h"
#include "dicomweb/qido/StudiesRequestProcessor.h"
#include "http-server/Request.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

int studyCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("QV_BENCH_STUDIES");
    return fromEnvironment > 0 ? fromEnvironment : 1000;
}

void runSearch(benchmark::State& state, const QString& query)
{
    Http::Request request;
    request.method = QStringLiteral("GET");
    request.url = QUrl(QStringLiteral("/studies?") + query);
    request.headers.setHeader(Http::Headers::Accept, QStringLiteral("application/dicom+json"));
    request.headers.setHeader(QStringLiteral("host"), QStringLiteral("bench.example:8010"));
    qint64 bytes = 0;
    for (auto _ : state) {
        Http::ResponseData answer = Qido::StudiesRequestProcessor::getAllStudies(request, {});
        if (answer.code != Http::Ok) {
            state.SkipWithError("search did not answer 200");
            return;
        }
        bytes = answer.body.size();
    }
    state.counters["bytes"] = double(bytes);
}

void BM_QidoStudiesByPatientNameWildcard(benchmark::State& state)
{
    runSearch(state, QStringLiteral("PatientName=Doe*&limit=50"));
}
BENCHMARK(BM_QidoStudiesByPatientNameWildcard)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();

void BM_QidoStudiesByDateRange(benchmark::State& state)
{
    runSearch(state, QStringLiteral("StudyDate=20210101-20210331&limit=50"));
}
BENCHMARK(BM_QidoStudiesByDateRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();

void BM_QidoStudyByAccessionNumber(benchmark::State& state)
{
    runSearch(state, QStringLiteral("AccessionNumber=ACC%1").arg(studyCount() / 2, 8, 10, QLatin1Char('0')));
}
BENCHMARK(BM_QidoStudyByAccessionNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();

void BM_QidoFirstPageOfAllStudies(benchmark::State& state)
{
    runSearch(state, QStringLiteral("limit=50"));
}
BENCHMARK(BM_QidoFirstPageOfAllStudies)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setLevel(Log::WARN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
