// The unified procedure step state machine on both databases: every
// transition of the table, cancellation on request, attribute updates with
// their ownership rule, and claims racing for one workitem.
#include "core/SqlConnection.h"
#include "database/archive/DicomValuesHolder.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

// Two distinct transaction UIDs: txA is the one prepare claims with, and txB stands for any other
// claimant.
const QString txA = QStringLiteral("1.2.826.0.1.3680043.10.7.1");
const QString txB = QStringLiteral("1.2.826.0.1.3680043.10.7.2");
// Preset into status before a call, so a case can check that the call left status unwritten.
constexpr unsigned short untouched = 0xBEEF;

// Runs one statement on a fresh connection and is false when the connection fails to open or the
// statement fails.
bool exec(const QString& sql)
{
    SqlConnection c;
    return c.isOpen() && c->exec(sql);
}

// The patient ID and study UID derive from uid, so rows from different cases never share them; for
// example, uid X gives study X.1. The step starts READY at MEDIUM priority, the values the update
// test later checks are kept.
UnifiedProceduresWorklist newEntry(const QString& uid)
{
    UnifiedProceduresWorklist entry;
    entry.patientId = QStringLiteral("P-") + uid;
    entry.patientName = QStringLiteral("Doe^Jane");
    entry.studyInstanceUid = uid + QStringLiteral(".1");
    entry.setAccessionNumber(QStringLiteral("ACC"));
    entry.procedureCodeValue = QStringLiteral("RP1");
    UnifiedProcedureStep step;
    step.instanceUid = uid;
    step.priority = QStringLiteral("MEDIUM");
    step.readinessState = QStringLiteral("READY");
    step.stepDescription = QStringLiteral("label");
    step.performerName = QStringLiteral("Smith^Ann");
    step.codeValue = QStringLiteral("W1");
    step.codeMeaning = QStringLiteral("workitem");
    entry.addStep(step);
    return entry;
}

// The stored step, Transaction UID included; an empty step when none.
UnifiedProcedureStep stored(const QString& uid, UnifiedProceduresWorklist* entry = nullptr)
{
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, uid);
    QVector<UnifiedProceduresWorklist> found;
    // A failed retrieve, an empty result or an entry without steps all yield a default step, so
    // callers can compare fields without checking for a hit.
    if (!UPSResourceProcessor::retrieve(keys, found, nullptr, false, 100, 0) || found.isEmpty()
        || found.first().steps.isEmpty())
        return UnifiedProcedureStep();
    if (entry)
        *entry = found.first();
    return found.first().steps.last();
}

// Starting states a case can ask prepare for; InProgressA means claimed with txA.
enum class Start { Scheduled, InProgressA, Completed, Canceled };

// A new workitem brought into the starting state by the paths a performer uses.
void prepare(const QString& uid, Start start)
{
    UnifiedProceduresWorklist entry = newEntry(uid);
    ASSERT_TRUE(UPSResourceProcessor::create(entry));
    unsigned short status = 0;
    // Every non-scheduled start goes through IN_PROGRESS with txA first, so Completed and Canceled
    // workitems also carry txA, which the tables expect as their final transaction UID.
    if (start != Start::Scheduled)
        ASSERT_TRUE(UPSResourceProcessor::changeState(uid, QStringLiteral("IN_PROGRESS"), txA, status));
    if (start == Start::Completed)
        ASSERT_TRUE(UPSResourceProcessor::changeState(uid, QStringLiteral("COMPLETED"), txA, status));
    if (start == Start::Canceled)
        ASSERT_TRUE(UPSResourceProcessor::changeState(uid, QStringLiteral("CANCELED"), txA, status));
}

class UpsStateMachine : public ::testing::Test
{
protected:
    // Emptying the table before each test means none of its fixed UIDs are present when the test
    // starts.
    void SetUp() override { ASSERT_TRUE(exec(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC"))); }
};

} // namespace

TEST_F(UpsStateMachine, ChangeStateFollowsTheTransitionTable)
{
    // One row of the table. The inputs are the starting state, the requested state and the
    // transaction UID. The outputs are the returned bool, the status, and the stored state and
    // transaction UID.
    struct Case
    {
        Start start;
        const char* requested;
        QString transactionUid;
        bool result;
        unsigned short status;
        const char* finalState;
        QString finalTransactionUid;
    };
    // Reading the rows: the second asks a scheduled step for IN_PROGRESS with txA, which succeeds
    // with status 0x0000 and stores txA. The seventh asks a step held by txA for IN_PROGRESS with
    // txB; it fails with 0xC302 and txA stays. Rows that ask for the current state expect status
    // left at the sentinel. The unknown state DONE fails yet writes 0x0000.
    const Case cases[] = {
        {Start::Scheduled, "SCHEDULED", txA, false, untouched, "SCHEDULED", QString()},
        {Start::Scheduled, "IN_PROGRESS", txA, true, 0x0000, "IN_PROGRESS", txA},
        {Start::Scheduled, "COMPLETED", txA, false, 0xC310, "SCHEDULED", QString()},
        {Start::Scheduled, "CANCELED", txA, false, 0xC310, "SCHEDULED", QString()},
        {Start::Scheduled, "DONE", txA, false, 0x0000, "SCHEDULED", QString()},
        {Start::InProgressA, "SCHEDULED", txA, false, untouched, "IN_PROGRESS", txA},
        {Start::InProgressA, "IN_PROGRESS", txB, false, 0xC302, "IN_PROGRESS", txA},
        {Start::InProgressA, "COMPLETED", txB, false, 0xC301, "IN_PROGRESS", txA},
        {Start::InProgressA, "CANCELED", txB, false, 0xC301, "IN_PROGRESS", txA},
        {Start::InProgressA, "COMPLETED", txA, true, 0x0000, "COMPLETED", txA},
        {Start::InProgressA, "CANCELED", txA, true, 0x0000, "CANCELED", txA},
        {Start::Completed, "COMPLETED", txA, false, 0xB306, "COMPLETED", txA},
        {Start::Completed, "IN_PROGRESS", txA, false, 0xC300, "COMPLETED", txA},
        {Start::Completed, "CANCELED", txA, false, 0xC300, "COMPLETED", txA},
        {Start::Canceled, "CANCELED", txA, false, 0xB304, "CANCELED", txA},
        {Start::Canceled, "COMPLETED", txA, false, 0xC300, "CANCELED", txA},
        {Start::Canceled, "IN_PROGRESS", txB, false, 0xC300, "CANCELED", txA},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh UID per row keeps rows from touching each other's workitems, and n also labels
        // each failure message.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.8.%1").arg(++n);
        prepare(uid, c.start);
        unsigned short status = untouched;
        EXPECT_EQ(UPSResourceProcessor::changeState(uid, QString::fromLatin1(c.requested), c.transactionUid, status),
                  c.result)
            << "case " << n;
        EXPECT_EQ(status, c.status) << "case " << n;
        // The outcome is read back from the database, not from anything changeState returned.
        const UnifiedProcedureStep step = stored(uid);
        EXPECT_EQ(step.status, QString::fromLatin1(c.finalState)) << "case " << n;
        EXPECT_EQ(step.transactionUid, c.finalTransactionUid) << "case " << n;
    }

    unsigned short status = untouched;
    EXPECT_FALSE(UPSResourceProcessor::changeState(QStringLiteral("1.2.826.0.1.3680043.10.8.404"),
                                                   QStringLiteral("IN_PROGRESS"), txA, status));
    EXPECT_EQ(status, DimseStatus::UpsUnknownInstance);
}

TEST_F(UpsStateMachine, CancelOnRequestEndsOpenStepsAndReportsFinalOnes)
{
    struct Case
    {
        Start start;
        bool result;
        unsigned short status;
        const char* finalState;
    };
    // cancelState returns true for every starting state here. Only the status separates a real
    // cancellation (0x0000) from a completed step, which stays COMPLETED, and from one already
    // canceled (0xB304).
    const Case cases[] = {
        {Start::Scheduled, true, 0x0000, "CANCELED"},
        {Start::InProgressA, true, 0x0000, "CANCELED"},
        {Start::Completed, true, 0xC311, "COMPLETED"},
        {Start::Canceled, true, 0xB304, "CANCELED"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.9.%1").arg(++n);
        prepare(uid, c.start);
        unsigned short status = untouched;
        // cancelState takes no transaction UID, so even a step claimed with txA is canceled.
        EXPECT_EQ(UPSResourceProcessor::cancelState(uid, status), c.result) << "case " << n;
        EXPECT_EQ(status, c.status) << "case " << n;
        EXPECT_EQ(stored(uid).status, QString::fromLatin1(c.finalState)) << "case " << n;
    }
    unsigned short status = untouched;
    EXPECT_FALSE(UPSResourceProcessor::cancelState(QStringLiteral("1.2.826.0.1.3680043.10.9.404"), status));
    EXPECT_EQ(status, DimseStatus::UpsUnknownInstance);
}

TEST_F(UpsStateMachine, CreateKeepsAGivenStartAndStampsTheUpdate)
{
    // This entry brings its own start date and time, an old update stamp and status IN_PROGRESS;
    // the second entry brings none of them.
    UnifiedProceduresWorklist given = newEntry(QStringLiteral("1.2.826.0.1.3680043.10.10.1"));
    given.steps.last().startDate = QStringLiteral("20250102");
    given.steps.last().startTime = QStringLiteral("030405");
    given.steps.last().updateDate = QStringLiteral("19990101");
    given.steps.last().updateTime = QStringLiteral("000000");
    given.steps.last().status = QStringLiteral("IN_PROGRESS");
    ASSERT_TRUE(UPSResourceProcessor::create(given));
    UnifiedProceduresWorklist empty = newEntry(QStringLiteral("1.2.826.0.1.3680043.10.10.2"));
    ASSERT_TRUE(UPSResourceProcessor::create(empty));

    // Only the date can be predicted, so the times are checked just for their six-character
    // length.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const UnifiedProcedureStep a = stored(QStringLiteral("1.2.826.0.1.3680043.10.10.1"));
    EXPECT_EQ(a.startDate, "20250102");
    EXPECT_EQ(a.startTime, "030405");
    EXPECT_EQ(a.updateDate, today);
    EXPECT_EQ(a.updateTime.size(), 6);
    // The given status is not kept: the step is stored SCHEDULED with an empty transaction UID,
    // while the given start survives and the update stamp becomes today.
    EXPECT_EQ(a.status, "SCHEDULED");
    EXPECT_TRUE(a.transactionUid.isEmpty());
    const UnifiedProcedureStep b = stored(QStringLiteral("1.2.826.0.1.3680043.10.10.2"));
    EXPECT_EQ(b.startDate, today);
    EXPECT_EQ(b.startTime.size(), 6);
}

TEST_F(UpsStateMachine, UpdateMergesGivenFieldsOnlyForTheOwner)
{
    // Builds an update request that also carries a study UID, a patient name and a status, which
    // update is expected not to take over, plus a new priority and update stamp that it should
    // take.
    const auto change = [](const QString& uid, const QString& transactionUid) {
        UnifiedProceduresWorklist incoming;
        incoming.studyInstanceUid = QStringLiteral("9.9.9"); // never taken over
        incoming.patientName = QStringLiteral("Other^Patient");
        UnifiedProcedureStep step;
        step.instanceUid = uid;
        step.transactionUid = transactionUid;
        step.priority = QStringLiteral("HIGH");
        step.updateDate = QStringLiteral("20300101");
        step.updateTime = QStringLiteral("120000");
        step.status = QStringLiteral("COMPLETED"); // never taken over
        incoming.addStep(step);
        return incoming;
    };
    struct Case
    {
        Start start;
        QString transactionUid;
        bool result;
        unsigned short status;
    };
    // The ownership rule as the rows state it: a scheduled step takes an update only without a
    // transaction UID, an in-progress step only with its owner's txA, and a completed or canceled
    // step refuses any.
    const Case cases[] = {
        {Start::Scheduled, QString(), true, 0x0000},
        {Start::Scheduled, txA, false, 0xC310},
        {Start::InProgressA, QString(), false, 0xC301},
        {Start::InProgressA, txB, false, 0xC301},
        {Start::InProgressA, txA, true, 0x0000},
        {Start::Completed, txA, false, 0xC300},
        {Start::Canceled, txA, false, 0xC300},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.11.%1").arg(++n);
        prepare(uid, c.start);
        // Captured before the update, so the failing rows can check that the update stamp, status
        // and transaction UID did not move.
        const UnifiedProcedureStep before = stored(uid);
        UnifiedProceduresWorklist incoming = change(uid, c.transactionUid);
        unsigned short status = untouched;
        EXPECT_EQ(UPSResourceProcessor::update(incoming, status), c.result) << "case " << n;
        EXPECT_EQ(status, c.status) << "case " << n;

        UnifiedProceduresWorklist entry;
        const UnifiedProcedureStep after = stored(uid, &entry);
        // Priority and update stamp change only when the call returned true. For example, the
        // first row ends with HIGH and 20300101, while the second keeps MEDIUM and the stamp that
        // create wrote.
        EXPECT_EQ(after.priority, c.result ? QStringLiteral("HIGH") : QStringLiteral("MEDIUM")) << "case " << n;
        EXPECT_EQ(after.updateDate, c.result ? QStringLiteral("20300101") : before.updateDate) << "case " << n;
        EXPECT_EQ(after.status, before.status) << "case " << n;
        EXPECT_EQ(after.transactionUid, before.transactionUid) << "case " << n;
        // Fields the request left empty keep their stored values.
        EXPECT_EQ(after.readinessState, "READY") << "case " << n;
        EXPECT_EQ(after.performerName, "Smith^Ann") << "case " << n;
        EXPECT_EQ(after.codeValue, "W1") << "case " << n;
        EXPECT_EQ(entry.procedureCodeValue, "RP1") << "case " << n;
        EXPECT_EQ(entry.studyInstanceUid, uid + QStringLiteral(".1")) << "case " << n;
        EXPECT_EQ(entry.patientName, "Doe^Jane") << "case " << n;
    }

    // An unknown UID fails with UpsUnknownInstance even though the request carries no transaction
    // UID.
    UnifiedProceduresWorklist unknown = change(QStringLiteral("1.2.826.0.1.3680043.10.11.404"), QString());
    unsigned short status = untouched;
    EXPECT_FALSE(UPSResourceProcessor::update(unknown, status));
    EXPECT_EQ(status, DimseStatus::UpsUnknownInstance);
}

TEST_F(UpsStateMachine, OfManyConcurrentClaimsExactlyOneWins)
{
    constexpr int rounds = 10;
    constexpr int claimants = 8;
    for (int round = 0; round < rounds; ++round) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.12.%1").arg(round + 1);
        prepare(uid, Start::Scheduled);
        // ready is a spin barrier: each thread counts itself in and then yields until all eight
        // have, so the changeState calls start as close together as the scheduler allows.
        std::atomic<int> ready{0};
        std::atomic<int> winners{0};
        // Each thread writes only its own slot of won and statuses, and the main thread reads them
        // only after wait returns.
        std::vector<QString> won(claimants);
        std::vector<unsigned short> statuses(claimants, untouched);
        std::vector<QThread*> threads;
        for (int i = 0; i < claimants; ++i) {
            threads.push_back(QThread::create([&, i] {
                // Every claimant brings a distinct transaction UID, so the stored one identifies
                // the winner.
                const QString mine = QStringLiteral("1.2.826.0.1.3680043.10.13.%1.%2").arg(round).arg(i);
                ++ready;
                while (ready.load() < claimants)
                    QThread::yieldCurrentThread();
                unsigned short status = untouched;
                if (UPSResourceProcessor::changeState(uid, QStringLiteral("IN_PROGRESS"), mine, status)) {
                    ++winners;
                    won[i] = mine;
                }
                statuses[i] = status;
            }));
        }
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            // Each thread gets sixty seconds, so a hang fails the test instead of blocking it.
            ASSERT_TRUE(t->wait(60000));
            delete t;
        }
        // Exactly one success per round; the fatal assertion ends the test at the first round that
        // breaks this.
        ASSERT_EQ(winners.load(), 1) << "round " << round;
        QString winner;
        for (int i = 0; i < claimants; ++i) {
            if (!won[i].isEmpty())
                winner = won[i];
            // Losers hear that the step is taken, however the race went.
            EXPECT_EQ(statuses[i], won[i].isEmpty() ? DimseStatus::UpsAlreadyInProgress : DimseStatus::Success)
                << "round " << round << " claimant " << i;
        }
        const UnifiedProcedureStep step = stored(uid);
        EXPECT_EQ(step.status, "IN_PROGRESS");
        // The stored owner must be the winner's own UID, not that of any claimant that lost.
        EXPECT_EQ(step.transactionUid, winner) << "round " << round;
    }
}
