// Fills the archive index through the data-access classes and measures the
// searches users wait for. Run under tests/support/with-db.sh (fresh database):
//
//   tests/support/with-db.sh pg build/bench/database/bench_archive_dao
//
// QV_BENCH_STUDIES sets the number of studies (default 10000); each study has
// 4 series of 25 instances, so the default fills 1,000,000 instance rows.

#include "bench/database/ArchiveFill.h"
#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

using ArchiveFill::studyUid;

// An unset, non-numeric, zero or negative QV_BENCH_STUDIES gives the default of 10,000 studies.
int studyCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("QV_BENCH_STUDIES");
    return fromEnvironment > 0 ? fromEnvironment : 10000;
}

// The storage device row that every filled study refers to, set by the insert in BM_FillArchive.
int g_deviceId = 0;
// Set once the fill completes; every search skips with an error until then, so the fill must run
// first in the same run.
bool g_filled = false;

void BM_FillArchive(benchmark::State& state)
{
    const int studies = studyCount();
    for (auto _ : state) {
        // A second iteration would store the same study numbers again, so it is refused; the
        // registration also limits the run to one iteration.
        if (g_filled) {
            state.SkipWithError("already filled");
            return;
        }
        DicomStorageDevice device(-1, QStringLiteral("/data/bench"), true, 100000);
        if (!DicomStorageDevicesDAO::insert(device, g_deviceId)) {
            state.SkipWithError("cannot insert the storage device");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < studies; ++i) {
            ArchiveFill::Shape shape;
            shape.deviceId = g_deviceId;
            if (!ArchiveFill::storeStudy(i, shape)) {
                state.SkipWithError("store failed");
                return;
            }
            // A progress line every 500 studies: 20 lines for the default 10,000.
            if ((i + 1) % 500 == 0)
                std::fprintf(stderr, "filled %d of %d studies (%.1f s)\n", i + 1, studies, timer.elapsed() / 1000.0);
        }
        // Set before the statistics refresh, so a refresh failure is only reported on stderr and
        // the searches still run.
        g_filled = true;
        QString error;
        if (!ArchiveFill::refreshStatistics(&error))
            std::fprintf(stderr, "statistics not refreshed: %s\n", qPrintable(error));
    }
    // Worked from the shape, not counted: with 4 series of 25 instances, 10,000 studies give
    // 1,000,000 instances; kIsRate divides this by the elapsed time.
    const double instances = double(studies) * ArchiveFill::Shape().seriesPerStudy * ArchiveFill::kInstancesPerSeries;
    state.counters["studies"] = studies;
    state.counters["instances"] = instances;
    state.counters["instances_per_s"] = benchmark::Counter(instances, benchmark::Counter::kIsRate);
}
// Real time, because the work is spent waiting on the database server rather than on this
// process's CPU.
BENCHMARK(BM_FillArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One page of StudyDAO::find with the total, as the administration API and
// QIDO ask for it.
void runStudyPage(benchmark::State& state, const DicomValuesHolder& keys, int pageSize, int offset,
                  const QString& orderBy)
{
    if (!g_filled) {
        state.SkipWithError("archive not filled");
        return;
    }
    // Both counters keep the last iteration's values; total is filled by the search alongside the
    // page.
    int total = 0;
    int rows = 0;
    for (auto _ : state) {
        QVector<Study*> studies;
        if (!StudyDAO::find(keys, studies, &total, pageSize, offset, orderBy, true)) {
            state.SkipWithError("search failed");
            return;
        }
        rows = studies.size();
        // The found studies are deleted each round, so memory does not grow with the iteration
        // count.
        qDeleteAll(studies);
    }
    state.counters["page_rows"] = rows;
    state.counters["total_matches"] = total;
}

// A filtered search: the first page of 50.
void runStudySearch(benchmark::State& state, const DicomValuesHolder& keys, const QString& orderBy)
{
    runStudyPage(state, keys, 50, 0, orderBy);
}

// The administration API's study list: a page of 100 with the total, at the
// start and 10,000 studies in, in the order of the row ID (no sort asked)
// and by Patient ID.
void runStudyListPage(benchmark::State& state, int offset, const QString& orderBy)
{
    runStudyPage(state, DicomValuesHolder(), 100, offset, orderBy);
}

void BM_StudyListFirstPage(benchmark::State& state)
{
    // An empty order asks for no sort, so the rows come in row-ID order.
    runStudyListPage(state, 0, QString());
}
BENCHMARK(BM_StudyListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudyListOffset10000(benchmark::State& state)
{
    // With the default 10,000 studies this offset equals the count, so the page holds no row; more
    // than 10,000 studies give a full page of 100.
    runStudyListPage(state, 10000, QString());
}
BENCHMARK(BM_StudyListOffset10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudyListByPatientIdOffset10000(benchmark::State& state)
{
    // Same offset, with the rows sorted by Patient ID before the 10,000 are skipped.
    runStudyListPage(state, 10000, QStringLiteral("pid"));
}
BENCHMARK(BM_StudyListByPatientIdOffset10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchPatientNameWildcard(benchmark::State& state)
{
    DicomValuesHolder keys;
    // The trailing * asks for every name that begins with SURNAME12; the matches are ordered by
    // date.
    keys.setValue(PatientName, QStringLiteral("SURNAME12*"));
    runStudySearch(state, keys, QStringLiteral("date"));
}
BENCHMARK(BM_StudySearchPatientNameWildcard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchDateRange(benchmark::State& state)
{
    DicomValuesHolder keys;
    // A DICOM range with both ends inclusive: every study dated in March 2021.
    keys.setValue(StudyDate, QStringLiteral("20210301-20210331"));
    runStudySearch(state, keys, QStringLiteral("date"));
}
BENCHMARK(BM_StudySearchDateRange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchAccessionNumber(benchmark::State& state)
{
    DicomValuesHolder keys;
    // Half the study count, padded to eight digits: 10,000 studies give ACC00005000.
    keys.setValue(AccessionNumber, QStringLiteral("ACC%1").arg(studyCount() / 2, 8, 10, QLatin1Char('0')));
    runStudySearch(state, keys, QString());
}
BENCHMARK(BM_StudySearchAccessionNumber)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeriesListOfOneStudy(benchmark::State& state)
{
    if (!g_filled) {
        state.SkipWithError("archive not filled");
        return;
    }
    DicomValuesHolder keys;
    // Integer division picks study 3333 of the default 10,000, one fixed study inside the filled
    // range.
    keys.setValue(StudyInstanceUID, studyUid(studyCount() / 3));
    int rows = 0;
    for (auto _ : state) {
        QVector<Series*> series;
        if (!SeriesDAO::find(keys, series)) {
            state.SkipWithError("search failed");
            return;
        }
        rows = series.size();
        qDeleteAll(series);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_SeriesListOfOneStudy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstanceListOfOneStudy(benchmark::State& state)
{
    if (!g_filled) {
        state.SkipWithError("archive not filled");
        return;
    }
    DicomValuesHolder keys;
    keys.setValue(StudyInstanceUID, studyUid(studyCount() / 3));
    int rows = 0;
    for (auto _ : state) {
        QVector<DicomObject*> objects;
        // Every instance of that study in one search; with 4 series of 25 this is 100 rows.
        if (!DicomObjectsDAO::find(keys, objects)) {
            state.SkipWithError("search failed");
            return;
        }
        rows = objects.size();
        qDeleteAll(objects);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_InstanceListOfOneStudy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The data access logs every statement at TRACE; that is not what is measured.
    Log::setLevel(Log::WARN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
