// Fills the archive index through the data-access classes and measures the
// searches users wait for. Run under tests/support/with-db.sh (fresh database):
//
//   tests/support/with-db.sh pg build/bench/database/bench_archive_dao
//
// QV_BENCH_STUDIES sets the number of studies (default 10000); each study has
// 4 series of 25 instances, so the default fills 1,000,000 instance rows.

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "database/sql/SqlDialect.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QSqlError>

#include <cstdio>
#include <memory>

namespace {

const int kSeriesPerStudy = 4;
const int kInstancesPerSeries = 25;
const int kSurnames = 500;

int studyCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("QV_BENCH_STUDIES");
    return fromEnvironment > 0 ? fromEnvironment : 10000;
}

QString studyUid(int i)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i);
}

// 2020-01-01 plus (i mod 1800) days: about five years of studies.
QString studyDate(int i)
{
    return QDate(2020, 1, 1).addDays(i % 1800).toString(QStringLiteral("yyyyMMdd"));
}

int g_deviceId = 0;
bool g_filled = false;

// One study with its series and instances in one transaction, as the store
// pipeline writes them.
bool storeStudy(int i)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->isOpen() || !connection->startTransaction())
        return false;
    DicomValuesHolder values;
    values.setValue(StudyInstanceUID, studyUid(i));
    values.setValue(PatientID, QStringLiteral("PID%1").arg(i / 3, 7, 10, QLatin1Char('0')));
    values.setValue(PatientName, QStringLiteral("SURNAME%1^GIVEN%2").arg(i % kSurnames).arg(i % 97));
    values.setValue(PatientSex, i % 2 ? QStringLiteral("F") : QStringLiteral("M"));
    values.setValue(PatientBirthDate, QStringLiteral("19700101"));
    values.setValue(StudyDate, studyDate(i));
    values.setValue(StudyTime, QStringLiteral("101500"));
    values.setValue(StudyDescription, QStringLiteral("CHEST"));
    values.setValue(AccessionNumber, QStringLiteral("ACC%1").arg(i, 8, 10, QLatin1Char('0')));
    std::unique_ptr<Study> study(Study::createFromDicomTags(values));
    if (!StudyDAO::insert(*study, connection))
        return false;
    for (int s = 0; s < kSeriesPerStudy; ++s) {
        DicomValuesHolder seriesValues;
        seriesValues.setValue(SeriesInstanceUID, studyUid(i) + QStringLiteral(".%1").arg(s + 1));
        seriesValues.setValue(Modality, s % 2 ? QStringLiteral("MR") : QStringLiteral("CT"));
        seriesValues.setValue(SeriesNumber, QString::number(s + 1));
        auto* studyCopy = new Study;
        studyCopy->setDatabaseId(study->getDatabaseId());
        std::unique_ptr<Series> series(Series::createFromDicomValues(seriesValues, studyCopy));
        if (!SeriesDAO::insert(*series, connection))
            return false;
        for (int n = 0; n < kInstancesPerSeries; ++n) {
            DicomValuesHolder instanceValues;
            instanceValues.setValue(SOPInstanceUID, series->getSeriesInstanceUid() + QStringLiteral(".%1").arg(n + 1));
            instanceValues.setValue(SOPClassUID, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
            instanceValues.setValue(TransferSyntaxUID, QStringLiteral("1.2.840.10008.1.2.1"));
            instanceValues.setValue(InstanceNumber, QString::number(n + 1));
            instanceValues.setValue(Rows, 512);
            instanceValues.setValue(Columns, 512);
            instanceValues.setValue(BitsAllocated, 16);
            instanceValues.setValue(NumberOfFrames, 1);
            std::unique_ptr<DicomObject> record(DicomObject::createFromDicomValues(instanceValues, series.release()));
            record->setStorageDevice(new DicomStorageDevice(g_deviceId, QString()));
            const bool ok = DicomObjectsDAO::insert(*record, connection);
            series.reset(record->takeSeries());
            if (!ok)
                return false;
        }
    }
    return connection->commitTransaction();
}

// A server that has grown to this size has had its table statistics refreshed
// many times over; right after a bulk fill MariaDB may still plan with the
// statistics of the empty tables (and walk all instances of a storage device).
void refreshStatistics()
{
    SqlConnection connection;
    const QString sql = SqlDialect::isMysql()
                            ? QStringLiteral("ANALYZE TABLE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS")
                            : QStringLiteral("ANALYZE");
    connection->prepare(sql);
    if (!connection->exec())
        std::fprintf(stderr, "statistics not refreshed: %s\n", qPrintable(connection->lastError().text()));
    while (connection->next()) {
    }
}

void BM_FillArchive(benchmark::State& state)
{
    const int studies = studyCount();
    for (auto _ : state) {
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
            if (!storeStudy(i)) {
                state.SkipWithError("store failed");
                return;
            }
            if ((i + 1) % 500 == 0)
                std::fprintf(stderr, "filled %d of %d studies (%.1f s)\n", i + 1, studies, timer.elapsed() / 1000.0);
        }
        g_filled = true;
        refreshStatistics();
    }
    const double instances = double(studies) * kSeriesPerStudy * kInstancesPerSeries;
    state.counters["studies"] = studies;
    state.counters["instances"] = instances;
    state.counters["instances_per_s"] = benchmark::Counter(instances, benchmark::Counter::kIsRate);
}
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
    int total = 0;
    int rows = 0;
    for (auto _ : state) {
        QVector<Study*> studies;
        if (!StudyDAO::find(keys, studies, &total, pageSize, offset, orderBy, true)) {
            state.SkipWithError("search failed");
            return;
        }
        rows = studies.size();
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
    runStudyListPage(state, 0, QString());
}
BENCHMARK(BM_StudyListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudyListOffset10000(benchmark::State& state)
{
    runStudyListPage(state, 10000, QString());
}
BENCHMARK(BM_StudyListOffset10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudyListByPatientIdOffset10000(benchmark::State& state)
{
    runStudyListPage(state, 10000, QStringLiteral("pid"));
}
BENCHMARK(BM_StudyListByPatientIdOffset10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchPatientNameWildcard(benchmark::State& state)
{
    DicomValuesHolder keys;
    keys.setValue(PatientName, QStringLiteral("SURNAME12*"));
    runStudySearch(state, keys, QStringLiteral("date"));
}
BENCHMARK(BM_StudySearchPatientNameWildcard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchDateRange(benchmark::State& state)
{
    DicomValuesHolder keys;
    keys.setValue(StudyDate, QStringLiteral("20210301-20210331"));
    runStudySearch(state, keys, QStringLiteral("date"));
}
BENCHMARK(BM_StudySearchDateRange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudySearchAccessionNumber(benchmark::State& state)
{
    DicomValuesHolder keys;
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
