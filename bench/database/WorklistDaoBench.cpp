// Fills the modality and unified worklists through the data access and
// measures what modalities and the administration pages wait for. Run under
// tests/support/with-db.sh (fresh database):
//
//   tests/support/with-db.sh pg build/bench/database/bench_worklist_dao
//
// QV_BENCH_WORKLIST sets the number of modality worklist entries (default
// 5000, two steps each) and of unified worklist entries (the same number).

#include "core/Log.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/UWLDAO.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>

#include <climits>

namespace {

// Steps cycle through these four modalities by (entry + step) % kModalities.
const int kModalities = 4;
const char* const kModalityNames[kModalities] = {"CT", "MR", "US", "CR"};

// qEnvironmentVariableIntValue yields 0 when the variable is unset or not a number, so that and
// any negative value fall back to 5000.
int entryCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("QV_BENCH_WORKLIST");
    return fromEnvironment > 0 ? fromEnvironment : 5000;
}

// A hundred days of scheduled work.
QString scheduledDate(int i)
{
    // Entries i and i + 100 fall on the same day, so with 5000 entries each day holds 50.
    return QDate(2026, 1, 1).addDays(i % 100).toString(QStringLiteral("yyyyMMdd"));
}

// One workitem UID per entry; BM_UpsClaimAndStart takes them in this order, from 0 up.
QString upsUid(int i)
{
    return QStringLiteral("1.2.826.0.1.3680043.9.8888.%1").arg(i);
}

// Set once the fill succeeds; every query benchmark skips without it, so they rely on
// BM_FillWorklists running first in the same process.
bool g_filled = false;

void BM_FillWorklists(benchmark::State& state)
{
    const int entries = entryCount();
    for (auto _ : state) {
        // A second pass over the fill would insert the same patient IDs and UIDs again, so it is
        // refused.
        if (g_filled) {
            state.SkipWithError("already filled");
            return;
        }
        for (int i = 0; i < entries; ++i) {
            ScheduledProceduresWorklist entry;
            entry.patientId = QStringLiteral("PID%1").arg(i, 7, 10, QLatin1Char('0'));
            entry.patientName = QStringLiteral("SURNAME%1^GIVEN").arg(i % 500);
            entry.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i);
            entry.setAccessionNumber(QStringLiteral("ACC%1").arg(i, 8, 10, QLatin1Char('0')));
            // Two steps with neighbouring modalities: entry 3 gets CR and CT.
            for (int s = 0; s < 2; ++s) {
                ScheduledProcedureStep step;
                step.modality = QString::fromLatin1(kModalityNames[(i + s) % kModalities]);
                step.stationAeTitle = QStringLiteral("STATION%1").arg(i % 10);
                step.startDate = scheduledDate(i);
                step.startTime = QStringLiteral("101500");
                entry.steps.append(step);
            }
            UnifiedProceduresWorklist unified;
            unified.patientName = entry.patientName;
            unified.studyInstanceUid = entry.studyInstanceUid;
            UnifiedProcedureStep upsStep;
            upsStep.instanceUid = upsUid(i);
            upsStep.priority = QStringLiteral("MEDIUM");
            unified.addStep(upsStep);
            // Each entry goes into both worklists; the first failed insert stops the fill and
            // leaves g_filled false.
            if (!MWLDAO::insertScheduledProceduresWorklist(entry, {}) || !UWLDAO::insertProcedure(unified)) {
                state.SkipWithError("insert failed");
                return;
            }
        }
        g_filled = true;
    }
    state.counters["entries"] = entries;
    // kIsRate divides by the measured time, giving entries inserted per second of real time.
    state.counters["entries_per_s"] = benchmark::Counter(entries, benchmark::Counter::kIsRate);
}
// One timed run only, since the fill cannot be repeated on the same database.
BENCHMARK(BM_FillWorklists)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The DIMSE worklist query of one modality for one day: every row, no total.
void BM_MwlModalityQueryOneDay(benchmark::State& state)
{
    if (!g_filled) {
        state.SkipWithError("worklists not filled");
        return;
    }
    DicomValuesHolder keys;
    keys.setValue(ScheduledModality, QStringLiteral("CT"));
    // Day 40: every entry with i % 100 = 40 also has i % 4 = 0, so its first step is CT; with 5000
    // entries that is 50 entries on that day.
    keys.setValue(ScheduledProcedureStepStartDate, scheduledDate(40));
    keys.setValue(ScheduledProcedureStepStatus, QStringLiteral("SCHEDULED"));
    int rows = 0;
    for (auto _ : state) {
        QVector<ScheduledProceduresWorklist> found;
        if (!MWLDAO::findMwlWithScheduledSteps(keys, found, nullptr, INT_MAX, 0, QString(), true, {})) {
            state.SkipWithError("search failed");
            return;
        }
        // The count of the last iteration is reported; each iteration runs the same query.
        rows = found.size();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_MwlModalityQueryOneDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The administration page: 25 entries with their step statuses and a total.
void BM_MwlAdminPageWithTotal(benchmark::State& state)
{
    if (!g_filled) {
        state.SkipWithError("worklists not filled");
        return;
    }
    int total = 0;
    for (auto _ : state) {
        QVector<ScheduledProceduresWorklist> found;
        // An empty key set matches every entry; 25 rows from offset 100, ordered by patient name,
        // is the fifth page, and total receives the full count.
        if (!MWLDAO::findMwl(DicomValuesHolder(), found, &total, 25, 100, QStringLiteral("patientName"), true, {})) {
            state.SkipWithError("search failed");
            return;
        }
    }
    state.counters["total"] = total;
}
BENCHMARK(BM_MwlAdminPageWithTotal)->Unit(benchmark::kMillisecond)->UseRealTime();

// Claim, ownership check and start of one workitem, as a performer does.
void BM_UpsClaimAndStart(benchmark::State& state)
{
    if (!g_filled) {
        state.SkipWithError("worklists not filled");
        return;
    }
    int next = 0;
    for (auto _ : state) {
        // Each iteration takes the next unused workitem; with fewer entries than the 1000
        // iterations set below, the run ends with an error.
        if (next >= entryCount()) {
            state.SkipWithError("no unclaimed workitem left");
            return;
        }
        const QString uid = upsUid(next++);
        bool claimed = false;
        bool owned = false;
        bool started = false;
        // Claim, ownership check and status change run in this order and stop at the first failing
        // call; the three out flags must also all be true.
        if (!UWLDAO::setupTransactionUid(uid, QStringLiteral("2.25.1"), claimed)
            || !UWLDAO::checkTransactionUid(uid, QStringLiteral("2.25.1"), owned)
            || !UWLDAO::updateUnifiedStepStatus(uid, QStringLiteral("IN_PROGRESS"), started) || !claimed || !owned
            || !started) {
            state.SkipWithError("claim failed");
            return;
        }
    }
    // Items are workitems, one per iteration, so the report shows workitems per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsClaimAndStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);

} // namespace

int main(int argc, char** argv)
{
    // The Qt application object exists before any benchmark touches the data access.
    QCoreApplication app(argc, argv);
    // The data access logs every statement at TRACE; that is not what is measured.
    Log::setLevel(Log::WARN);
    // Google Benchmark reads its own flags from the arguments here.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
