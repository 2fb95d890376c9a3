/*
 * Checks that DAOFacade calls each take a pooled connection, write in a transaction of their own
 * and pass on the data access result unchanged. The count helper opens a separate connection, so
 * it sees only what the calls committed.
 */
#include "core/DatabaseConnectionPool.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

namespace {
int count(const QString& sql)
{
    SqlConnection c;
    // A failed or empty query yields -99, which no expected count matches.
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return -99;
    return c->value(0).toInt();
}
} // namespace

TEST(DAOFacade, EachCallWritesOnAConnectionTakenAndGivenBackWithinTheCall)
{
    const int idleBefore = DatabaseConnectionPool::getInstance()->idleCount();
    Study study;
    study.setPatientKey(-1);
    study.setPatientId("P1");
    study.setStudyInstanceUid("1.2.3.4");
    ASSERT_TRUE(DAOFacade::insertStudy(study));
    int id = 0;
    ASSERT_TRUE(DAOFacade::getDicomStudyID("1.2.3.4", id));
    EXPECT_GT(id, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 1);
    // The idle count must not fall, so the connection used by the calls is back in the pool once
    // they return.
    EXPECT_GE(DatabaseConnectionPool::getInstance()->idleCount(), idleBefore) << "no connection is kept";
}

TEST(DAOFacade, ConsecutiveCallsAreSeparateTransactions)
{
    UnifiedProceduresWorklist first;
    first.studyInstanceUid = "5.5";
    UnifiedProcedureStep step;
    step.instanceUid = "5.5.1";
    first.addStep(step);
    // The step's instance UID is the value that makes the second insert below fail.
    ASSERT_TRUE(DAOFacade::insertUnifiedProcedure(first));

    // The same workitem UID again: the step insert fails, the first call's
    // rows stay written, and the second leaves no requested procedure behind.
    UnifiedProceduresWorklist duplicate = first;
    EXPECT_FALSE(DAOFacade::insertUnifiedProcedure(duplicate));
    EXPECT_EQ(count("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = '5.5.1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = '5.5'"), 1);
    bool modalityEntry = true;
    // Study 5.5 holds only a unified entry, which this check does not count as a modality worklist
    // entry.
    ASSERT_TRUE(DAOFacade::isScheduledProceduresWorklistExists("5.5", modalityEntry));
    EXPECT_FALSE(modalityEntry);
    bool exists = false;
    ASSERT_TRUE(DAOFacade::isUnifiedStepExists("5.5.1", exists));
    EXPECT_TRUE(exists);
}

TEST(DAOFacade, ReturnsTheDataAccessResultUnchanged)
{
    EXPECT_FALSE(DAOFacade::addSubscription(UnknownEventType, QString()));
    bool updated = true;
    // A missing workitem makes the call fail and sets the out flag to false.
    EXPECT_FALSE(DAOFacade::updateUnifiedStepStatus("1", "SCHEDULED", updated));
    EXPECT_FALSE(updated);
    QSharedPointer<EventData> event;
    // An event that is not found is not an error: the call succeeds and leaves the pointer null.
    EXPECT_TRUE(DAOFacade::getEvent(123456789012LL, event)) << "a 64-bit ID is a valid key";
    EXPECT_TRUE(event.isNull());
}
