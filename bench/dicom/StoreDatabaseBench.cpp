// The two database statements every received instance waits for, run the way
// the store pipeline runs them (through the data-access layer, on a pooled
// connection with the statement kept prepared), one instance after another.
// Run under tests/support/with-db.sh (fresh database):
//
//   tests/support/with-db.sh pg build/bench/dicom/bench_store_database
//
// The figures are wall time per call on one thread; compare them with what
// the database itself answers for the same statements (pgbench, see README).
// QV_BENCH_POOL=N first opens N connections at once and gives them back, so
// that the pool hands its idle connections out in turn, as in a server whose
// pool has grown to N.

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
#include "dicom/store/ArchiveLookup.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

namespace {

const QString kStudyUid = QStringLiteral("1.2.826.0.1.3680043.9.7778.1");
const QString kSeriesUid = kStudyUid + QStringLiteral(".1");
int g_deviceId = -1;
int g_studyId = -1;
int g_seriesId = -1;
int g_next = 0;

QString nextInstanceUid()
{
    return kSeriesUid + QStringLiteral(".%1").arg(++g_next);
}

std::unique_ptr<DicomObject> newInstance()
{
    DicomValuesHolder values;
    values.setValue(SOPInstanceUID, nextInstanceUid());
    values.setValue(SOPClassUID, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    values.setValue(TransferSyntaxUID, QStringLiteral("1.2.840.10008.1.2.1"));
    values.setValue(InstanceNumber, QString::number(g_next));
    values.setValue(Rows, 512);
    values.setValue(Columns, 512);
    values.setValue(BitsAllocated, 16);
    values.setValue(NumberOfFrames, 1);
    auto* study = new Study;
    study->setDatabaseId(g_studyId);
    auto* series = new Series;
    series->setDatabaseId(g_seriesId);
    series->setStudy(study);
    std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(values, series));
    object->setStorageDevice(new DicomStorageDevice(g_deviceId, QString()));
    return object;
}

bool setUp()
{
    DicomStorageDevice device(-1, QStringLiteral("/data/bench"), true, 100000);
    if (!DicomStorageDevicesDAO::insert(device, g_deviceId))
        return false;
    auto connection = QSharedPointer<SqlConnection>::create();
    DicomValuesHolder studyValues;
    studyValues.setValue(StudyInstanceUID, kStudyUid);
    studyValues.setValue(PatientID, QStringLiteral("PID1"));
    std::unique_ptr<Study> study(Study::createFromDicomTags(studyValues));
    if (!StudyDAO::insert(*study, connection))
        return false;
    g_studyId = study->getDatabaseId();
    DicomValuesHolder seriesValues;
    seriesValues.setValue(SeriesInstanceUID, kSeriesUid);
    auto* studyCopy = new Study;
    studyCopy->setDatabaseId(g_studyId);
    std::unique_ptr<Series> series(Series::createFromDicomValues(seriesValues, studyCopy));
    if (!SeriesDAO::insert(*series, connection))
        return false;
    g_seriesId = series->getDatabaseId();
    // The look-up finds a series only with an instance in it.
    return DicomObjectsDAO::insert(*newInstance(), connection);
}

void BM_ArchiveLookupOfNewInstance(benchmark::State& state)
{
    for (auto _ : state) {
        ArchiveLookup found;
        if (!ArchiveLookup::read(kStudyUid, kSeriesUid, nextInstanceUid(), found) || !found.series) {
            state.SkipWithError("look-up failed");
            return;
        }
    }
}
BENCHMARK(BM_ArchiveLookupOfNewInstance)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

void BM_InstanceInsertIntoRecordedSeries(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto object = newInstance();
        state.ResumeTiming();
        auto connection = QSharedPointer<SqlConnection>::create();
        bool inserted = false;
        if (!DicomObjectsDAO::insertResettingSeriesStatuses(*object, connection, inserted) || !inserted) {
            state.SkipWithError("insert failed");
            return;
        }
    }
}
BENCHMARK(BM_InstanceInsertIntoRecordedSeries)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

// Both statements of one instance, each on a connection of its own (taken
// from the pool and given back), or both on one connection.
void runInstance(benchmark::State& state, bool oneConnection)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto object = newInstance();
        state.ResumeTiming();
        QSharedPointer<SqlConnection> connection;
        if (oneConnection)
            connection = QSharedPointer<SqlConnection>::create();
        ArchiveLookup found;
        if (!ArchiveLookup::read(kStudyUid, kSeriesUid, object->getSopInstanceUid(), found, connection)
            || !found.series) {
            state.SkipWithError("look-up failed");
            return;
        }
        bool inserted = false;
        if (!DicomObjectsDAO::insertResettingSeriesStatuses(*object, connection, inserted) || !inserted) {
            state.SkipWithError("insert failed");
            return;
        }
    }
}

void BM_InstanceLookupAndInsertOnTwoConnections(benchmark::State& state)
{
    runInstance(state, false);
}
BENCHMARK(BM_InstanceLookupAndInsertOnTwoConnections)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

void BM_InstanceLookupAndInsertOnOneConnection(benchmark::State& state)
{
    runInstance(state, true);
}
BENCHMARK(BM_InstanceLookupAndInsertOnOneConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setLevel(Log::WARN);
    if (!setUp())
        return 1;
    {
        std::vector<std::unique_ptr<SqlConnection>> held;
        for (int i = 0; i < qEnvironmentVariableIntValue("QV_BENCH_POOL"); ++i)
            held.push_back(std::make_unique<SqlConnection>());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
