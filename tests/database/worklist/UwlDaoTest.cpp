/*
 * These tests drive the unified procedure step worklist storage through DAOFacade and UWLDAO
 * against a live database reached by SqlConnection, then check what landed in the tables with raw
 * SQL. Each test starts from an emptied DICOM_REQUESTED_PROC, builds entries with makeEntry,
 * stores them with insert, and then exercises one area: insert rules, the status transition table,
 * claiming a step with a transaction UID, the performing AE, concurrent claims, searches with
 * paging and totals, updates guarded by the stored transaction UID, cleanup of finished steps, and
 * values full of SQL metacharacters.
 */
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/worklist/UWLDAO.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs a one-column query on its own connection and returns the first row's first value as text.
// It returns "<no row>" when the connection is closed, the query fails or no row comes back, and
// "<null>" for SQL NULL, so assertions can tell a NULL column from an empty string. For example,
// COUNT(*) on an empty table gives "0".
QString text(const QString& sql)
{
    SqlConnection c;
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return "<no row>";
    return c->value(0).isNull() ? QString("<null>") : c->value(0).toString();
}

// Builds an entry with exactly one READY, MEDIUM step, which is the shape insertUnifiedProcedure
// accepts. Every identifier is derived from instanceUid, so the UID "2.1" gives patient ID
// "P-2.1", study UID "1.2.840.2.1" and accession "ACC-2.1", and rows can be found again by that
// UID.
UnifiedProceduresWorklist makeEntry(const QString& instanceUid, const QString& patientName = "Ups^Patient")
{
    UnifiedProceduresWorklist entry;
    entry.patientNumber = 7;
    entry.patientId = "P-" + instanceUid;
    entry.patientName = patientName;
    entry.studyInstanceUid = "1.2.840." + instanceUid;
    entry.setAccessionNumber("ACC-" + instanceUid);
    entry.procedureDescription = "procedure";
    UnifiedProcedureStep step;
    step.instanceUid = instanceUid;
    step.readinessState = "READY";
    step.priority = "MEDIUM";
    step.stepDescription = "label";
    step.startDate = "20260101";
    step.startTime = "080000";
    entry.addStep(step);
    return entry;
}

class UwlDao : public ::testing::Test
{
protected:
    // Empties the table before each test so that the row counts below start from zero. A failed
    // ASSERT here ends SetUp, and googletest then skips the test body.
    void SetUp() override
    {
        SqlConnection c;
        ASSERT_TRUE(c.isOpen());
        ASSERT_TRUE(c->exec("DELETE FROM DICOM_REQUESTED_PROC"));
    }

    // The entry is taken by value so callers can pass makeEntry's temporary directly. An ASSERT
    // inside a void helper only returns from the helper, so a failed insert still lets the calling
    // test go on.
    void insert(UnifiedProceduresWorklist entry)
    {
        ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(entry));
    }
};

} // namespace

// An entry with zero steps and one with two steps are both refused, and neither table gets a row,
// not even the requested procedure.
TEST_F(UwlDao, InsertRefusesAnEntryWithoutExactlyOneStep)
{
    UnifiedProceduresWorklist none = makeEntry("1.1");
    none.steps.clear();
    EXPECT_FALSE(DAOFacade::insertUnifiedProcedure(none));
    UnifiedProceduresWorklist two = makeEntry("1.2");
    // Appending a copy of the only step gives two steps with the same instance UID.
    two.steps.append(two.steps.first());
    EXPECT_FALSE(DAOFacade::insertUnifiedProcedure(two));
    EXPECT_EQ(text("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP"), "0");
}

// Insert ignores the status and transaction UID the caller sets: the row is stored as an unclaimed
// SCHEDULED step. The generated procedure ID and step ID are written back into the caller's
// record, and the step row points at the procedure through REQUESTED_PROCEDURE_ID.
TEST_F(UwlDao, InsertStoresANewUnclaimedScheduledStepWithBothIds)
{
    UnifiedProceduresWorklist entry = makeEntry("2.1");
    entry.steps[0].status = "IN_PROGRESS";
    entry.steps[0].transactionUid = "9.9.9";
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(entry));
    EXPECT_GT(entry.id, 0);
    EXPECT_GT(entry.steps[0].id, 0);
    EXPECT_EQ(entry.steps[0].status, "IN_PROGRESS") << "the record keeps what the caller gave";
    EXPECT_EQ(text("SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '2.1'"), "SCHEDULED");
    EXPECT_EQ(text("SELECT TRANSACTION_UID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '2.1'"), "<null>");
    EXPECT_EQ(text("SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '2.1'"),
              QString::number(entry.id));
    EXPECT_EQ(text("SELECT ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '2.1'"),
              QString::number(entry.steps[0].id));

    // The lookup by instance UID fills the step's columns but not transactionUid, so presetting
    // "kept" shows that field is left alone.
    UnifiedProcedureStep byUid;
    byUid.transactionUid = "kept";
    ASSERT_TRUE(DAOFacade::findUnifiedStep(QString("2.1"), byUid));
    EXPECT_EQ(byUid.id, entry.steps[0].id);
    EXPECT_EQ(byUid.readinessState, "READY");
    EXPECT_EQ(byUid.priority, "MEDIUM");
    EXPECT_EQ(byUid.transactionUid, "kept") << "the transaction UID is not read";
    UnifiedProcedureStep byId;
    ASSERT_TRUE(DAOFacade::findUnifiedStep(entry.steps[0].id, byId));
    EXPECT_EQ(byId.instanceUid, "2.1");
    // A lookup of an unknown UID still returns true and leaves the output untouched: true means
    // the query ran, not that a row was found.
    UnifiedProcedureStep missing;
    missing.instanceUid = "untouched";
    ASSERT_TRUE(DAOFacade::findUnifiedStep(QString("no.such"), missing));
    EXPECT_EQ(missing.instanceUid, "untouched");
}

// Each row gives the target status, the expected return value, the expected updated flag and the
// status stored afterwards, applied in order to one step. Traced from SCHEDULED: COMPLETED is not
// reachable, so the call returns true with no change. SCHEDULED has no allowed predecessor and
// returns false. IN_PROGRESS moves the step, and repeating it is a no-op. CANCELED moves it on
// from IN_PROGRESS, and after that nothing moves it. An unknown target returns false.
TEST_F(UwlDao, StateMachineFollowsTheTransitionTable)
{
    insert(makeEntry("3.1"));
    const struct
    {
        QString target;
        bool result;
        bool updated;
        QString stored;
    } steps[] = {
        {"COMPLETED", true, false, "SCHEDULED"},
        {"SCHEDULED", false, false, "SCHEDULED"},
        {"IN_PROGRESS", true, true, "IN_PROGRESS"},
        {"IN_PROGRESS", true, false, "IN_PROGRESS"},
        {"CANCELED", true, true, "CANCELED"},
        {"IN_PROGRESS", true, false, "CANCELED"},
        {"COMPLETED", true, false, "CANCELED"},
        {"BOGUS", false, false, "CANCELED"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.target.toStdString());
        // The flag is preset to true so every row proves the call writes false when nothing
        // changed.
        bool updated = true;
        EXPECT_EQ(DAOFacade::updateUnifiedStepStatus("3.1", step.target, updated), step.result);
        EXPECT_EQ(updated, step.updated);
        QString status;
        ASSERT_TRUE(DAOFacade::selectUnifiedStepStatus("3.1", status));
        EXPECT_EQ(status, step.stored);
    }
    // For an unknown UID the select succeeds and leaves the output string as it was.
    QString status = "unchanged";
    ASSERT_TRUE(DAOFacade::selectUnifiedStepStatus("no.such", status));
    EXPECT_EQ(status, "unchanged");
}

// A step with no transaction UID counts as owned by any caller. The first setupTransactionUid
// stores its UID, and every later call reports no claim, even one with the same UID. From then on
// only that UID owns the step. A UID that matches no step cannot be owned or claimed.
TEST_F(UwlDao, ClaimOwnershipAndExistence)
{
    insert(makeEntry("4.1"));
    bool owned = false;
    ASSERT_TRUE(DAOFacade::checkTransactionUid("4.1", "any.uid", owned));
    EXPECT_TRUE(owned) << "an unclaimed step belongs to whoever asks";

    bool claimed = false;
    ASSERT_TRUE(DAOFacade::setupTransactionUid("4.1", "7.7.1", claimed));
    EXPECT_TRUE(claimed);
    ASSERT_TRUE(DAOFacade::setupTransactionUid("4.1", "7.7.2", claimed));
    EXPECT_FALSE(claimed);
    // Re-claiming with the holder's own UID also reports false, so claimed means this call made
    // the claim, not that the caller holds it.
    ASSERT_TRUE(DAOFacade::setupTransactionUid("4.1", "7.7.1", claimed));
    EXPECT_FALSE(claimed) << "a claim is made once";
    EXPECT_EQ(text("SELECT TRANSACTION_UID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '4.1'"), "7.7.1");

    ASSERT_TRUE(DAOFacade::checkTransactionUid("4.1", "7.7.1", owned));
    EXPECT_TRUE(owned);
    ASSERT_TRUE(DAOFacade::checkTransactionUid("4.1", "7.7.2", owned));
    EXPECT_FALSE(owned);
    // Preset to true so the check is seen to clear it for a missing step.
    owned = true;
    ASSERT_TRUE(DAOFacade::checkTransactionUid("foreign.uid", "7.7.1", owned));
    EXPECT_FALSE(owned) << "a step that does not exist is nobody's";
    ASSERT_TRUE(DAOFacade::setupTransactionUid("foreign.uid", "7.7.1", claimed));
    EXPECT_FALSE(claimed);

    bool exists = true;
    ASSERT_TRUE(DAOFacade::isUnifiedStepExists("foreign.uid", exists));
    EXPECT_FALSE(exists);
    ASSERT_TRUE(DAOFacade::isUnifiedStepExists("4.1", exists));
    EXPECT_TRUE(exists);
}

// The performing AE is recorded only by the holder of the claim.
TEST_F(UwlDao, PerformingAeIsRecordedForTheClaimOnly)
{
    // Before any AE is recorded, findPerformingAe clears both outputs; the "stale" presets show
    // this. This differs from findUnifiedStep, which leaves its output untouched.
    insert(makeEntry("4.2"));
    QString title = "stale";
    QString address = "stale";
    ASSERT_TRUE(UWLDAO::findPerformingAe("4.2", title, address));
    EXPECT_TRUE(title.isEmpty() && address.isEmpty());

    bool claimed = false;
    ASSERT_TRUE(DAOFacade::setupTransactionUid("4.2", "7.8.1", claimed));
    ASSERT_TRUE(claimed);
    // A transaction that does not hold the claim gets true back but records nothing.
    ASSERT_TRUE(UWLDAO::setPerformingAe("4.2", "7.8.2", "OTHER", "10.0.0.2"));
    ASSERT_TRUE(UWLDAO::findPerformingAe("4.2", title, address));
    EXPECT_TRUE(title.isEmpty()) << "another transaction recorded its AE";
    ASSERT_TRUE(UWLDAO::setPerformingAe("4.2", "7.8.1", "MODALITY", "10.0.0.1"));
    ASSERT_TRUE(UWLDAO::findPerformingAe("4.2", title, address));
    EXPECT_EQ(title, "MODALITY");
    EXPECT_EQ(address, "10.0.0.1");
}

// Every thread makes its calls on pooled connections of its own, as the
// association threads do.
TEST_F(UwlDao, ExactlyOneOfConcurrentClaimsAndStateChangesWins)
{
    // Eight threads race on a fresh step in each of five rounds. Each thread tries to claim with
    // its own UID "8.8.i" and then to move the step to IN_PROGRESS. No call may fail, exactly one
    // claim and one transition may report success, and the step must end IN_PROGRESS. Repeating
    // the round makes an overlap more likely to show up.
    constexpr int threads = 8;
    for (int round = 0; round < 5; ++round) {
        const QString uid = QString("5.%1").arg(round);
        insert(makeEntry(uid));
        std::atomic<int> ready{0};
        std::atomic<int> claims{0};
        std::atomic<int> starts{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            // Counters and uid are shared by reference. i is captured by value because the loop
            // variable changes while the threads run.
            workers.emplace_back([&, i] {
                // A spin barrier: each thread waits until all eight have started, so the database
                // calls overlap as much as possible.
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                bool claimed = false;
                // A false return counts as a failure, which is different from losing the race
                // (claimed stays false).
                if (!UWLDAO::setupTransactionUid(uid, QString("8.8.%1").arg(i), claimed))
                    ++failures;
                if (claimed)
                    ++claims;
                bool updated = false;
                if (!UWLDAO::updateUnifiedStepStatus(uid, "IN_PROGRESS", updated))
                    ++failures;
                if (updated)
                    ++starts;
            });
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(claims.load(), 1) << "round " << round;
        EXPECT_EQ(starts.load(), 1) << "round " << round;
        EXPECT_EQ(text(QString("SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '%1'").arg(uid)),
                  "IN_PROGRESS");
    }
}

// Three entries are stored, with 6.2 claimed by "7.1" and started, so the searches can show step
// details, totals and paging.
TEST_F(UwlDao, SearchesCarryTheStepAndConsistentTotals)
{
    insert(makeEntry("6.1", "Alpha^A"));
    insert(makeEntry("6.2", "Beta^B"));
    insert(makeEntry("6.3", "Gamma^G"));
    bool changed = false;
    ASSERT_TRUE(DAOFacade::setupTransactionUid("6.2", "7.1", changed));
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("6.2", "IN_PROGRESS", changed));

    // A default record is placed in the vector first, to show that results are appended after it
    // and not replaced.
    QVector<UnifiedProceduresWorklist> results;
    results.append(UnifiedProceduresWorklist());
    int total = -1;
    // With a page limit of 2 the total still counts all three matches while only two rows are
    // appended, so the vector holds the default record (id -1) plus two.
    ASSERT_TRUE(DAOFacade::findUwlWithUnifiedSteps(DicomValuesHolder(), results, &total, false, 2, 0));
    EXPECT_EQ(total, 3);
    ASSERT_EQ(results.size(), 3) << "appended after what was there";
    EXPECT_EQ(results[0].id, -1);
    EXPECT_EQ(results[1].steps.size(), 1);

    // Filtering on the step's instance UID returns the procedure together with its one step,
    // including the transaction UID and status that findUnifiedStep does not fill in.
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, "6.2");
    results.clear();
    total = -1;
    ASSERT_TRUE(DAOFacade::findUwlWithUnifiedSteps(keys, results, &total, false, 10, 0));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(results[0].patientName, "Beta^B");
    EXPECT_EQ(results[0].getAccessionNumber(), "ACC-6.2");
    EXPECT_EQ(results[0].steps[0].transactionUid, "7.1");
    EXPECT_EQ(results[0].steps[0].status, "IN_PROGRESS");

    results.clear();
    // findUwl returns records without step objects and instead lists each step's status in
    // stepStatuses.
    ASSERT_TRUE(DAOFacade::findUwl(keys, results, &total, 10, 0, "patientName", true));
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].steps.isEmpty());
    EXPECT_EQ(results[0].stepStatuses, QStringList{"IN_PROGRESS"});

    results.clear();
    total = -1;
    // A limit of 2 at offset 1 returns the second and third of three matches, while the total
    // still reports 3.
    ASSERT_TRUE(DAOFacade::findUwl(DicomValuesHolder(), results, &total, 2, 1, "status", false));
    EXPECT_EQ(total, 3);
    ASSERT_EQ(results.size(), 2);

    results.clear();
    // A null total pointer is accepted. Sorting patientName with the last argument false puts
    // Gamma^G first, so false sorts descending here.
    ASSERT_TRUE(DAOFacade::findUwl(DicomValuesHolder(), results, nullptr, 10, 0, "patientName", false));
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].patientName, "Gamma^G");
}

// The record is read back from the database first, so it carries the stored IDs. With no claim on
// the step, the update changes both the procedure and the step.
TEST_F(UwlDao, UpdateHonoursTheStoredTransactionUid)
{
    insert(makeEntry("7.1"));
    QVector<UnifiedProceduresWorklist> found;
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, "7.1");
    ASSERT_TRUE(DAOFacade::findUwlWithUnifiedSteps(keys, found, nullptr, false, 10, 0));
    ASSERT_EQ(found.size(), 1);
    UnifiedProceduresWorklist entry = found[0];

    entry.patientName = "Changed^Once";
    entry.steps[0].priority = "HIGH";
    ASSERT_TRUE(DAOFacade::updateUnifiedProcedure("7.1", entry));
    // These queries have no WHERE clause because this test stores exactly one row in each table.
    EXPECT_EQ(text("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC"), "Changed^Once");
    EXPECT_EQ(text("SELECT PRIORITY FROM UNIFIED_PROCEDURE_STEP"), "HIGH");

    bool claimed = false;
    ASSERT_TRUE(DAOFacade::setupTransactionUid("7.1", "3.3.3", claimed));
    // No transaction UID in the record: the requested procedure changes, the
    // claimed step does not.
    entry.patientName = "Changed^Twice";
    entry.steps[0].priority = "LOW";
    ASSERT_TRUE(DAOFacade::updateUnifiedProcedure("7.1", entry));
    EXPECT_EQ(text("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC"), "Changed^Twice");
    EXPECT_EQ(text("SELECT PRIORITY FROM UNIFIED_PROCEDURE_STEP"), "HIGH");

    // A transaction UID that differs from the stored one refuses the whole update, so the
    // procedure's patient name stays as it was too.
    entry.steps[0].transactionUid = "4.4.4";
    entry.patientName = "Not^Allowed";
    EXPECT_FALSE(DAOFacade::updateUnifiedProcedure("7.1", entry));
    EXPECT_EQ(text("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC"), "Changed^Twice");

    // With the claiming UID the step changes as well, and the stored transaction UID stays the
    // same.
    entry.steps[0].transactionUid = "3.3.3";
    ASSERT_TRUE(DAOFacade::updateUnifiedProcedure("7.1", entry));
    EXPECT_EQ(text("SELECT PRIORITY FROM UNIFIED_PROCEDURE_STEP"), "LOW");
    EXPECT_EQ(text("SELECT TRANSACTION_UID FROM UNIFIED_PROCEDURE_STEP"), "3.3.3");

    ASSERT_TRUE(DAOFacade::updateUnifiedStepCodeSequence("7.1", "CV", "DCM", "1.0", "Meaning"));
    UnifiedProcedureStep step;
    ASSERT_TRUE(DAOFacade::findUnifiedStep(QString("7.1"), step));
    EXPECT_EQ(step.codeValue, "CV");
    EXPECT_EQ(step.codingSchemeDesignator, "DCM");
    EXPECT_EQ(step.codingSchemeVersion, "1.0");
    EXPECT_EQ(step.codeMeaning, "Meaning");
    // Updating the code sequence of an unknown UID returns true while touching nothing.
    EXPECT_TRUE(DAOFacade::updateUnifiedStepCodeSequence("no.such", "X", "X", "X", "X"));
}

// The UID "8.2" is passed with the record read for 8.1. The call returns true, but neither
// workitem takes the new values, so the UID argument and the record have to refer to the same
// workitem.
TEST_F(UwlDao, UpdateThroughAnotherWorkitemsUidChangesNothing)
{
    insert(makeEntry("8.1", "First^F"));
    insert(makeEntry("8.2", "Second^S"));
    QVector<UnifiedProceduresWorklist> found;
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, "8.1");
    ASSERT_TRUE(DAOFacade::findUwlWithUnifiedSteps(keys, found, nullptr, false, 10, 0));
    ASSERT_EQ(found.size(), 1);
    UnifiedProceduresWorklist entry = found[0];
    entry.patientName = "Hijacked^H";
    entry.steps[0].priority = "HIJACKED";
    ASSERT_TRUE(DAOFacade::updateUnifiedProcedure("8.2", entry));
    EXPECT_EQ(text("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE PATIENT_NAME = 'Hijacked^H'"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP WHERE PRIORITY = 'HIJACKED'"), "0");
}

// After setup, 9.1 is SCHEDULED, 9.2 IN_PROGRESS and 9.3 CANCELED, and there is a modality
// worklist step marked COMPLETED. Cleanup leaves two unified steps, so only the canceled one is
// removed, and the modality step survives.
TEST_F(UwlDao, CleanUpRemovesOnlyFinishedUnifiedEntries)
{
    insert(makeEntry("9.1"));
    insert(makeEntry("9.2"));
    insert(makeEntry("9.3"));
    bool changed = false;
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("9.2", "IN_PROGRESS", changed));
    // 9.3 has to pass through IN_PROGRESS, because CANCELED is allowed only from there.
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("9.3", "IN_PROGRESS", changed));
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("9.3", "CANCELED", changed));
    ScheduledProceduresWorklist modality;
    modality.studyInstanceUid = "9.9";
    modality.steps.append(ScheduledProcedureStep());
    modality.steps[0].status = "COMPLETED";
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(modality));

    ASSERT_TRUE(DAOFacade::deleteCompletedUwls());
    EXPECT_EQ(text("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP"), "2");
    EXPECT_EQ(text("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), "3");
    EXPECT_EQ(text("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP"), "1") << "the modality worklist is not touched";
}

// Each value is used in turn as a step UID, a claim UID, a status filter and a sort key: a quote
// that ends a literal, a comment marker, LIKE wildcards, a backslash and a stacked DELETE. Every
// call must succeed and match nothing; "%" would match 10.1 if it were treated as a pattern. At
// the end the one stored step must still be SCHEDULED and unclaimed.
TEST_F(UwlDao, HostileValuesAreOnlyData)
{
    insert(makeEntry("10.1"));
    const QString hostile[] = {"' OR '1'='1", "10.1' --", "%", "_", "\\", "x'); DELETE FROM UNIFIED_PROCEDURE_STEP; --"};
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        bool flag = true;
        // The flag is preset to true so each call is seen to write false.
        ASSERT_TRUE(DAOFacade::setupTransactionUid(value, "1.1", flag));
        EXPECT_FALSE(flag);
        ASSERT_TRUE(DAOFacade::checkTransactionUid(value, value, flag));
        EXPECT_FALSE(flag);
        ASSERT_TRUE(DAOFacade::isUnifiedStepExists(value, flag));
        EXPECT_FALSE(flag);
        ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus(value, "IN_PROGRESS", flag));
        EXPECT_FALSE(flag);
        DicomValuesHolder keys;
        keys.setValue(UpsInstanceUID, value);
        keys.setValue(ProcedureStepState, value);
        QVector<UnifiedProceduresWorklist> found;
        ASSERT_TRUE(DAOFacade::findUwlWithUnifiedSteps(keys, found, nullptr, false, 10, 0));
        EXPECT_TRUE(found.isEmpty());
        ASSERT_TRUE(DAOFacade::findUwl(keys, found, nullptr, 10, 0, value, true));
        EXPECT_TRUE(found.isEmpty());
    }
    EXPECT_EQ(text("SELECT STEP_STATUS FROM UNIFIED_PROCEDURE_STEP"), "SCHEDULED");
    EXPECT_EQ(text("SELECT TRANSACTION_UID FROM UNIFIED_PROCEDURE_STEP"), "<null>");
}
