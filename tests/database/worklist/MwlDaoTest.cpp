/*
 * Exercises storage for the modality worklist, the unified worklist and performed procedure steps
 * against a live database. Most calls go through DAOFacade; some go straight to MWLDAO and MppsDAO
 * on a connection the test owns. Helpers build entries with fixed patient and step fields, and the
 * fixture empties the requested procedure and performed step tables before each test. scalar
 * counts rows on its own connection, so it sees only committed data. The tests cover ID
 * assignment, paged and sorted searches with totals, status changes, clean-up, transactions,
 * hostile values and the accession cut setting.
 */
#include "core/DatabaseSettings.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/MppsDAO.h"
#include "database/worklist/UWLDAO.h"
#include "settings/ServicesSettings.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

namespace {

// Opens a fresh connection on each call. The value -99 marks a failed or empty query and matches
// no expected count.
int scalar(const QString& sql)
{
    SqlConnection c;
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return -99;
    return c->value(0).toInt();
}

// Only modality and status vary between steps. The description comes from the modality, so "CT"
// gives "step CT".
ScheduledProcedureStep makeStep(const QString& modality, const QString& status = "SCHEDULED")
{
    ScheduledProcedureStep step;
    step.modality = modality;
    step.stationAeTitle = "STATION1";
    step.startDate = "20260105";
    step.startTime = "101500";
    step.description = "step " + modality;
    step.physicianName = "Who^Doctor";
    step.status = status;
    step.protocolCodeValue = "P1";
    step.protocolCodingSchemeDesignator = "99LOCAL";
    return step;
}

// The patient ID comes from the study UID ("1.1" gives "PID-1.1"), so entries differ in it. The
// accession defaults to "ACC", and tests override it to group entries.
ScheduledProceduresWorklist makeEntry(const QString& studyUid, const QString& patientName,
                                      const QVector<ScheduledProcedureStep>& steps,
                                      const QString& accession = "ACC")
{
    ScheduledProceduresWorklist entry;
    entry.patientNumber = 42;
    entry.patientId = "PID-" + studyUid;
    entry.patientName = patientName;
    entry.patientSex = "F";
    entry.patientBirthDate = "19800101";
    entry.patientHeight = "1.70";
    entry.pregnancyStatus = 4;
    entry.studyInstanceUid = studyUid;
    entry.setAccessionNumber(accession);
    entry.setAdmissionId("ADM1");
    entry.procedureDescription = "proc";
    entry.medicalAlerts = "none";
    entry.steps = steps;
    return entry;
}

// Builds a unified entry with one step whose instance UID the caller picks. It is used to show
// that unified rows stay apart from modality worklist operations.
UnifiedProceduresWorklist makeUnified(const QString& studyUid, const QString& instanceUid)
{
    UnifiedProceduresWorklist entry;
    entry.studyInstanceUid = studyUid;
    entry.patientName = "Unified^Patient";
    UnifiedProcedureStep step;
    step.instanceUid = instanceUid;
    entry.addStep(step);
    return entry;
}

class MwlDao : public ::testing::Test
{
protected:
    // Runs before each test. The counts over whole tables below rely on both tables being empty,
    // with scheduled steps gone along with their requested procedures.
    void SetUp() override
    {
        SqlConnection c;
        ASSERT_TRUE(c.isOpen());
        ASSERT_TRUE(c->exec("DELETE FROM DICOM_MPPS"));
        ASSERT_TRUE(c->exec("DELETE FROM DICOM_REQUESTED_PROC"));
    }
};

} // namespace

TEST_F(MwlDao, InsertSetsEveryIdAndStoresOneRowPerStep)
{
    // With two steps in one entry, the insert writes one requested procedure row plus one row per
    // step, and writes the new IDs back into the entry and its steps.
    ScheduledProceduresWorklist entry = makeEntry("1.1", "Doe^Jane", {makeStep("CT"), makeStep("MR")});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));
    ASSERT_GT(entry.id, 0);
    ASSERT_EQ(entry.steps.size(), 2);
    EXPECT_GT(entry.steps[0].id, 0);
    EXPECT_GT(entry.steps[1].id, 0);
    EXPECT_NE(entry.steps[0].id, entry.steps[1].id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), 1);
    // A newly inserted step has no performed start time yet.
    EXPECT_EQ(scalar(QString("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = %1 AND "
                             "PERFORMED_START_DATETIME IS NULL")
                         .arg(entry.id)),
              2);

    ScheduledProcedureStep read;
    ASSERT_TRUE(DAOFacade::findScheduledStep(entry.steps[1].id, read));
    EXPECT_EQ(read.id, entry.steps[1].id);
    EXPECT_EQ(read.modality, "MR");
    EXPECT_EQ(read.stationAeTitle, "STATION1");
    EXPECT_EQ(read.protocolCodingSchemeDesignator, "99LOCAL");

    ScheduledProceduresWorklist byId;
    // Read by ID, the entry comes back with a single step although two are stored, and its patient
    // fields match what was inserted.
    ASSERT_TRUE(MWLDAO::findMwlById(byId, quint64(entry.id), {}));
    EXPECT_EQ(byId.id, entry.id);
    EXPECT_EQ(byId.patientNumber, 42);
    EXPECT_EQ(byId.pregnancyStatus, 4);
    EXPECT_EQ(byId.patientHeight, "1.70");
    EXPECT_EQ(byId.medicalAlerts, "none");
    EXPECT_EQ(byId.getAdmissionId(), "ADM1");
    EXPECT_EQ(byId.steps.size(), 1) << "an entry read by ID carries exactly one of its steps";

    int count = 0;
    ASSERT_TRUE(DAOFacade::getCountOfScheduledSteps("1.1", count));
    EXPECT_EQ(count, 2);
    // An unknown study UID is not an error: the call succeeds and sets the count to 0.
    ASSERT_TRUE(DAOFacade::getCountOfScheduledSteps("no.such.uid", count));
    EXPECT_EQ(count, 0);
}

TEST_F(MwlDao, EntryWithoutStepsExistsButIsNotSearchable)
{
    // An entry with no steps is stored and found by study UID, but an unfiltered search returns
    // nothing, so the search reaches entries only through their steps.
    ScheduledProceduresWorklist entry = makeEntry("2.1", "Lone^Entry", {});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));
    EXPECT_GT(entry.id, 0);
    bool exists = false;
    ASSERT_TRUE(DAOFacade::isScheduledProceduresWorklistExists("2.1", exists));
    EXPECT_TRUE(exists);
    QVector<ScheduledProceduresWorklist> found;
    int total = -7;
    // total starts at -7 and is not checked; only the empty result matters here.
    ASSERT_TRUE(DAOFacade::findMwl(DicomValuesHolder(), found, &total, 10, 0, QString(), true));
    EXPECT_TRUE(found.isEmpty());
}

TEST_F(MwlDao, InsertInCallersTransactionIsInvisibleUntilCommit)
{
    // The test owns this connection and its transaction. scalar reads on another connection, so
    // uncommitted rows stay out of its counts.
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->startTransaction());
    ScheduledProceduresWorklist entry = makeEntry("3.1", "Tx^Patient", {makeStep("CT")});
    ASSERT_TRUE(MWLDAO::insertScheduledProceduresWorklist(entry, connection));
    // The DAO must neither commit nor end a transaction it did not start.
    EXPECT_TRUE(connection->inTransaction()) << "the caller's transaction stays the caller's";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), 0);
    ASSERT_TRUE(connection->commitTransaction());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP"), 1);
}

TEST_F(MwlDao, SummaryAndStepSearchesPageAndCountConsistently)
{
    // 4.1 has CT and MR steps and 4.2 has MR and US, which makes four steps with differing
    // statuses.
    ScheduledProceduresWorklist first = makeEntry("4.1", "Alpha^A", {makeStep("CT"), makeStep("MR", "COMPLETED")});
    ScheduledProceduresWorklist second = makeEntry("4.2", "Beta^B", {makeStep("MR"), makeStep("US", "IN_PROGRESS")});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(first));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(second));

    QVector<ScheduledProceduresWorklist> entries;
    int total = -1;
    // Page size 1 at offset 0, sorted by patient name ascending: Alpha (4.1) comes first, while
    // total counts both entries. The summary fills stepStatuses and leaves steps empty.
    ASSERT_TRUE(DAOFacade::findMwl(DicomValuesHolder(), entries, &total, 1, 0, "patientName", true));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(entries[0].studyInstanceUid, "4.1");
    EXPECT_TRUE(entries[0].steps.isEmpty());
    QStringList statuses = entries[0].stepStatuses;
    statuses.sort();
    EXPECT_EQ(statuses, QStringList({"COMPLETED", "SCHEDULED"}));

    QVector<ScheduledProceduresWorklist> rows;
    total = -1;
    // The step search returns one row per step: four in total and three on this page. Sorted by
    // modality descending, the US step of 4.2 comes first.
    ASSERT_TRUE(DAOFacade::findMwlWithScheduledProcedures(DicomValuesHolder(), rows, &total, 3, 0, "modality", false));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(rows[0].steps.size(), 1);
    EXPECT_EQ(rows[0].steps[0].modality, "US");

    // A key on the steps: an entry is found once when any of its steps match,
    // and its statuses are those of all its steps.
    DicomValuesHolder keys;
    keys.setValue(ScheduledModality, "US");
    entries.clear();
    total = -1;
    // Matching US finds only 4.2, and only once, yet its statuses still include those of its MR
    // step.
    ASSERT_TRUE(DAOFacade::findMwl(keys, entries, &total, 10, 0, "modality", true));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(total, 1);
    statuses = entries[0].stepStatuses;
    statuses.sort();
    EXPECT_EQ(statuses, QStringList({"IN_PROGRESS", "SCHEDULED"}));

    // The summary sorts an entry by the smallest value of a step column, on
    // both dialects: CT for the first entry, MR for the second.
    entries.clear();
    // Sorting descends by each entry's smallest modality: 4.1 ranks by CT and 4.2 by MR, so 4.2
    // comes first. A null total pointer is allowed.
    ASSERT_TRUE(DAOFacade::findMwl(DicomValuesHolder(), entries, nullptr, 10, 0, "modality", false));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].studyInstanceUid, "4.2");

    // A study-level key filters the join even without a worklist key.
    keys = DicomValuesHolder();
    keys.setValue(StudyInstanceUID, "4.2");
    rows.clear();
    // Filtering on study 4.2 with no sort key gives its two step rows.
    ASSERT_TRUE(DAOFacade::findMwlWithScheduledProcedures(keys, rows, &total, 10, 0, QString(), true));
    EXPECT_EQ(rows.size(), 2);
    EXPECT_EQ(total, 2);

    // Appends: what the vector held stays in front.
    rows.clear();
    rows.append(ScheduledProceduresWorklist());
    // A default-constructed entry has ID -1, which is how the untouched first row is recognized.
    ASSERT_TRUE(DAOFacade::findMwlWithScheduledProcedures(keys, rows, nullptr, 10, 0, QString(), true));
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].id, -1);
}

TEST_F(MwlDao, StatusChangesByStepAndByAccessionNumber)
{
    // a and b share the accession "SAME" across three steps. other has its own accession and must
    // stay unchanged.
    ScheduledProceduresWorklist a = makeEntry("5.1", "A^A", {makeStep("CT"), makeStep("MR")}, "SAME");
    ScheduledProceduresWorklist b = makeEntry("5.2", "B^B", {makeStep("CT")}, "SAME");
    ScheduledProceduresWorklist other = makeEntry("5.3", "C^C", {makeStep("CT")}, "OTHER");
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(a));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(b));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(other));

    // QString arguments select the accession-number form, which changes every step of a and b (2 +
    // 1 = 3) and none of other's. Just below, a step ID selects the single-step form.
    ASSERT_TRUE(DAOFacade::updateScheduledStepStatus(QString("SAME"), QString("IN_PROGRESS")));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS = 'IN_PROGRESS'"), 3);
    QString status;
    ASSERT_TRUE(DAOFacade::selectScheduledStepStatus("5.3", other.steps[0].id, status));
    EXPECT_EQ(status, "SCHEDULED");

    ASSERT_TRUE(DAOFacade::updateScheduledStepStatus(a.steps[1].id, "COMPLETED"));
    ASSERT_TRUE(MWLDAO::selectScheduledStepStatus(a.id, a.steps[1].id, status, {}));
    EXPECT_EQ(status, "COMPLETED");

    // A step of another entry is not found through this entry.
    status = "unchanged";
    // Looking up b's step under a's ID succeeds but finds no row, so status keeps its prior value.
    ASSERT_TRUE(MWLDAO::selectScheduledStepStatus(a.id, b.steps[0].id, status, {}));
    EXPECT_EQ(status, "unchanged");
    ASSERT_TRUE(DAOFacade::selectScheduledStepStatus("5.1", b.steps[0].id, status));
    EXPECT_EQ(status, "unchanged");
    // An empty study UID makes the facade call fail instead of reporting that nothing was found.
    EXPECT_FALSE(DAOFacade::selectScheduledStepStatus("", a.steps[0].id, status));

    bool exists = false;
    ASSERT_TRUE(DAOFacade::isScheduledStepExists("5.1", a.steps[0].id, exists));
    EXPECT_TRUE(exists);
    // The step exists, but not under study 5.2: the check is for the study and step as a pair.
    ASSERT_TRUE(DAOFacade::isScheduledStepExists("5.2", a.steps[0].id, exists));
    EXPECT_FALSE(exists);

    // The performed start is stored as one date-and-time string and read back unchanged.
    ASSERT_TRUE(MWLDAO::updateScheduledStepStartDateTime(a.steps[0].id, "20260105101500", {}));
    ScheduledProcedureStep step;
    ASSERT_TRUE(DAOFacade::findScheduledStep(a.steps[0].id, step));
    EXPECT_EQ(step.performedStartDateTime, "20260105101500");
}

TEST_F(MwlDao, CleanUpRemovesFinishedEntriesOfBothWorklistsOnly)
{
    // 6.1 has only finished steps (COMPLETED and DISCONTINUED), 6.2 still has one IN_PROGRESS
    // step, and 6.3 has no steps.
    ScheduledProceduresWorklist finished =
        makeEntry("6.1", "Done^D", {makeStep("CT", "COMPLETED"), makeStep("MR", "DISCONTINUED")});
    ScheduledProceduresWorklist open = makeEntry("6.2", "Open^O", {makeStep("CT", "COMPLETED"), makeStep("MR", "IN_PROGRESS")});
    ScheduledProceduresWorklist empty = makeEntry("6.3", "Empty^E", {});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(finished));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(open));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(empty));
    UnifiedProceduresWorklist openUnified = makeUnified("6.4", "6.4.1");
    UnifiedProceduresWorklist closedUnified = makeUnified("6.5", "6.5.1");
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(openUnified));
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(closedUnified));
    bool changed = false;
    // The unified step moves to IN_PROGRESS before COMPLETED, and changed is checked after the
    // second update.
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("6.5.1", "IN_PROGRESS", changed));
    ASSERT_TRUE(DAOFacade::updateUnifiedStepStatus("6.5.1", "COMPLETED", changed));
    ASSERT_TRUE(changed);

    // The clean-up removes 6.1, the step-less 6.3 and the completed unified 6.5. It keeps 6.2 and
    // the still-scheduled unified 6.4, so only the two steps of 6.2 remain in the step table.
    ASSERT_TRUE(DAOFacade::deleteCompletedMwls());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE STUDY_UID IN ('6.1', '6.3', '6.5')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = '6.2'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP"), 2) << "steps go with their entry";
    bool exists = false;
    ASSERT_TRUE(DAOFacade::isUnifiedStepExists("6.4.1", exists));
    EXPECT_TRUE(exists) << "an open unified worklist entry survives the modality worklist clean-up";
}

TEST_F(MwlDao, RemovalByStudyUidLeavesUnifiedEntriesOfThatStudy)
{
    ScheduledProceduresWorklist entry = makeEntry("7.1", "Shared^Study", {makeStep("CT")});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));
    UnifiedProceduresWorklist unified = makeUnified("7.1", "7.1.9");
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(unified));
    UnifiedProceduresWorklist unifiedOnly = makeUnified("7.2", "7.2.9");
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(unifiedOnly));

    bool exists = true;
    ASSERT_TRUE(DAOFacade::isScheduledProceduresWorklistExists("7.2", exists));
    EXPECT_FALSE(exists) << "a unified worklist entry is not a modality worklist entry";

    // Removing by study UID deletes the modality entry of 7.1 but leaves the unified step of the
    // same study.
    ASSERT_TRUE(DAOFacade::removeScheduledProceduresWorklist("7.1"));
    ASSERT_TRUE(DAOFacade::isScheduledProceduresWorklistExists("7.1", exists));
    EXPECT_FALSE(exists);
    ASSERT_TRUE(DAOFacade::isUnifiedStepExists("7.1.9", exists));
    EXPECT_TRUE(exists);

    ScheduledProceduresWorklist another = makeEntry("7.3", "Step^Removal", {makeStep("CT"), makeStep("MR")});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(another));
    // Removing one step leaves the entry and its other step: 2 - 1 = 1.
    ASSERT_TRUE(DAOFacade::removeScheduledStep(another.steps[0].id));
    int count = 0;
    ASSERT_TRUE(DAOFacade::getCountOfScheduledSteps("7.3", count));
    EXPECT_EQ(count, 1);
}

TEST_F(MwlDao, PerformedProcedureStepsRoundTripAndGoByStep)
{
    ScheduledProceduresWorklist entry = makeEntry("8.1", "Mpps^M", {makeStep("CT")}, "ACC-8");
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));

    QSharedPointer<Mpps> missing;
    // A missing SOP instance UID is not an error: the call succeeds and leaves the pointer null. A
    // null Mpps, by contrast, is refused.
    ASSERT_TRUE(DAOFacade::getMpps("8.1.100", missing));
    EXPECT_TRUE(missing.isNull());
    EXPECT_FALSE(DAOFacade::insertMpps(QSharedPointer<Mpps>()));

    // All three performed steps point to the same scheduled step, so the later removal by step ID
    // has several rows to delete.
    for (const QString& uid : {QString("8.1.100"), QString("8.1.101"), QString("8.1.102")}) {
        auto mpps = QSharedPointer<Mpps>::create();
        mpps->sopInstanceUid = uid;
        mpps->requestedProcedureId = entry.id;
        mpps->scheduledProcedureStepId = entry.steps[0].id;
        mpps->studyUid = "8.1";
        ASSERT_TRUE(DAOFacade::insertMpps(mpps));
    }
    QSharedPointer<Mpps> read;
    ASSERT_TRUE(DAOFacade::getMpps("8.1.101", read));
    ASSERT_FALSE(read.isNull());
    EXPECT_GT(read->id, 0);
    EXPECT_EQ(read->sopInstanceUid, "8.1.101");
    EXPECT_EQ(read->requestedProcedureId, entry.id);
    EXPECT_EQ(read->scheduledProcedureStepId, entry.steps[0].id);
    EXPECT_EQ(read->studyUid, "8.1");

    QString accession = "unchanged";
    ASSERT_TRUE(DAOFacade::getAccessionNumberByScheduledProceduresWorklistID(entry.id, accession));
    EXPECT_EQ(accession, "ACC-8");
    accession = "unchanged";
    // An unknown entry ID succeeds without touching the output string.
    ASSERT_TRUE(DAOFacade::getAccessionNumberByScheduledProceduresWorklistID(entry.id + 1000, accession));
    EXPECT_EQ(accession, "unchanged");

    // Removal works by scheduled step ID and takes all three rows. Repeating it when no rows are
    // left still succeeds.
    ASSERT_TRUE(DAOFacade::removeMpps(entry.steps[0].id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_MPPS"), 0);
    EXPECT_TRUE(DAOFacade::removeMpps(entry.steps[0].id));
}

// A performed step's status changes only while it is IN PROGRESS: the first
// final report wins, and a row without scheduled step keeps none.
TEST_F(MwlDao, PerformedStepStatusChangesOnlyWhileInProgress)
{
    // Inserted without a scheduled step, the row starts as "IN PROGRESS", with a space unlike the
    // worklist's IN_PROGRESS, and stores NULL as its step ID.
    auto connection = QSharedPointer<SqlConnection>::create();
    auto mpps = QSharedPointer<Mpps>::create();
    mpps->sopInstanceUid = "8.2.1";
    ASSERT_TRUE(MppsDAO::insert(mpps, connection));
    QSharedPointer<Mpps> read;
    ASSERT_TRUE(MppsDAO::get("8.2.1", read, connection));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read->status, "IN PROGRESS");
    EXPECT_FALSE(read->hasScheduledStep());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID IS NULL"), 1);

    // The cases run in order on one row, so each starts from the status the previous case left.
    struct Case
    {
        const char* status;
        bool updated;
        const char* stored;
    } cases[] = {
        {"IN PROGRESS", true, "IN PROGRESS"}, // unchanged, still counted
        {"COMPLETED", true, "COMPLETED"},
        {"DISCONTINUED", false, "COMPLETED"},
        {"IN PROGRESS", false, "COMPLETED"},
    };
    for (const Case& c : cases) {
        // updated starts at the opposite of the expected result, so the check shows the call wrote
        // it. An unchanged IN PROGRESS still reports true, but once the row is COMPLETED, neither
        // DISCONTINUED nor IN PROGRESS is accepted.
        bool updated = !c.updated;
        ASSERT_TRUE(MppsDAO::updateOpenStatus(read->id, c.status, updated, connection)) << c.status;
        EXPECT_EQ(updated, c.updated) << c.status;
        QSharedPointer<Mpps> after;
        ASSERT_TRUE(MppsDAO::get("8.2.1", after, connection));
        EXPECT_EQ(after->status, c.stored) << c.status;
    }
}

TEST_F(MwlDao, InsertOnTheCallersConnectionInsideItsTransactionRollsBackWithIt)
{
    // Both DAOs write on this one connection inside its transaction, so a single rollback undoes
    // the worklist entry and the performed step together.
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->startTransaction());
    ScheduledProceduresWorklist entry = makeEntry("9.1", "Roll^Back", {makeStep("CT")});
    ASSERT_TRUE(MWLDAO::insertScheduledProceduresWorklist(entry, connection));
    auto mpps = QSharedPointer<Mpps>::create();
    mpps->sopInstanceUid = "9.1.1";
    ASSERT_TRUE(MppsDAO::insert(mpps, connection));
    ASSERT_TRUE(connection->rollbackTransaction());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_MPPS"), 0);
}

// Values that try to leave their SQL string reach the database only as bound
// values: they match nothing, change nothing and break no statement.
TEST_F(MwlDao, HostileSearchValuesAreOnlyData)
{
    ScheduledProceduresWorklist entry = makeEntry("10.1", "Plain^Name", {makeStep("CT")}, "A1");
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));
    // The values include quotes, comment markers, a statement separator and the LIKE wildcards %
    // and _. As a pattern, % would match any name, so an empty result shows it is not treated as
    // one.
    const QString hostile[] = {
        "' OR '1'='1",
        "x'; DELETE FROM DICOM_REQUESTED_PROC; --",
        "%",
        "_",
        "\\",
        "10.1' --",
        "\") OR 1=1 #",
    };
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        DicomValuesHolder keys;
        keys.setValue(WorklistPatientName, value);
        QVector<ScheduledProceduresWorklist> found;
        int total = 0;
        // The hostile value also serves as the sort key, and the search still succeeds and finds
        // nothing.
        ASSERT_TRUE(DAOFacade::findMwl(keys, found, &total, 10, 0, value, true));
        EXPECT_TRUE(found.isEmpty());

        keys = DicomValuesHolder();
        keys.setValue(ScheduledModality, value);
        found.clear();
        ASSERT_TRUE(DAOFacade::findMwlWithScheduledProcedures(keys, found, nullptr, 10, 0, QString(), true));
        EXPECT_TRUE(found.isEmpty());

        QString status = "unchanged";
        ASSERT_TRUE(DAOFacade::selectScheduledStepStatus(value, entry.steps[0].id, status));
        EXPECT_EQ(status, "unchanged");
        bool exists = true;
        ASSERT_TRUE(DAOFacade::isScheduledProceduresWorklistExists(value, exists));
        EXPECT_FALSE(exists);
        // Updating and removing by a hostile value succeed without touching any row, as the counts
        // after the loop confirm.
        ASSERT_TRUE(DAOFacade::updateScheduledStepStatus(value, QString("CANCELED")));
        ASSERT_TRUE(DAOFacade::removeScheduledProceduresWorklist(value));
    }
    // The one entry and its SCHEDULED step survive every value tried.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS = 'SCHEDULED'"), 1);
}

TEST_F(MwlDao, PageBeyondTheLastRowReportsTheTotalTheDialectCanGive)
{
    ScheduledProceduresWorklist entry = makeEntry("11.1", "Page^P", {makeStep("CT")});
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));
    QVector<ScheduledProceduresWorklist> found;
    // Starting total at -3 shows whether the call wrote it at all, since offset 5 lies past the
    // only row.
    int total = -3;
    ASSERT_TRUE(DAOFacade::findMwl(DicomValuesHolder(), found, &total, 10, 5, QString(), true));
    EXPECT_TRUE(found.isEmpty());
    // PostgreSQL counts in the rows it returns; MySQL asks for the found rows.
    EXPECT_EQ(total, DatabaseSettings::instance()->isPostgres() ? -3 : 1);
}

TEST_F(MwlDao, CutSettingAppliesToRowsReadBack)
{
    ServicesSettings* settings = ServicesSettings::instance();
    // Settings are loaded first, and the cut flag starts off, so the insert stores the full
    // 20-character accession and the 70-character admission ID.
    ASSERT_TRUE(settings->loadSettings({}));
    ASSERT_TRUE(settings->setCutAccessionAndStudyIdToStandard(false, {}));
    const QString accession("ACCESSION-20-CHARSX");
    ASSERT_EQ(accession.size(), 19);
    // 19 characters plus "Y" make 20, which is four more than the 16 kept when cutting.
    ScheduledProceduresWorklist entry = makeEntry("12.1", "Cut^C", {makeStep("CT")}, accession + "Y");
    entry.setAdmissionId(QString(70, QChar('D')));
    ASSERT_TRUE(DAOFacade::insertScheduledProceduresWorklist(entry));

    // The flag is on only for the read and is switched off right after it, before the results are
    // checked, so later tests find it off.
    ASSERT_TRUE(settings->setCutAccessionAndStudyIdToStandard(true, {}));
    QVector<ScheduledProceduresWorklist> found;
    ASSERT_TRUE(DAOFacade::findMwlWithScheduledProcedures(DicomValuesHolder(), found, nullptr, 10, 0, QString(), true));
    ASSERT_TRUE(settings->setCutAccessionAndStudyIdToStandard(false, {}));
    ASSERT_EQ(found.size(), 1);
    // Rows read back with the flag on are cut: the accession to its first 16 characters and the
    // admission ID to 64.
    EXPECT_EQ(found[0].getAccessionNumber(), QString("ACCESSION-20-CHARSXY").left(16));
    EXPECT_EQ(found[0].getAdmissionId(), QString(64, QChar('D')));

    ScheduledProceduresWorklist record;
    ASSERT_TRUE(settings->setCutAccessionAndStudyIdToStandard(true, {}));
    // The setters cut as well: 16 characters stay 16, 17 become 16, and a 64-character admission
    // ID stays whole.
    record.setAccessionNumber(QString(16, QChar('E')));
    EXPECT_EQ(record.getAccessionNumber().size(), 16);
    record.setAccessionNumber(QString(17, QChar('E')));
    EXPECT_EQ(record.getAccessionNumber().size(), 16);
    record.setAdmissionId(QString(64, QChar('F')));
    EXPECT_EQ(record.getAdmissionId().size(), 64);
    ASSERT_TRUE(settings->setCutAccessionAndStudyIdToStandard(false, {}));
}
