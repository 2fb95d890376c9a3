// The decisions of the maintenance code that need no database: which syntax
// a compression level turns a file into, how statuses combine, how network
// outcomes become upload statuses, and which schedule windows are open.
#include "maintenance/MaintenanceScheduler.h"
#include "maintenance/MaintenanceTask.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "maintenance/SelectTSForCompressionCommand.h"
#include "maintenance/UploadDicomObjectCommand.h"
#include "maintenance/UploadTask.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <QtConcurrent>

namespace {

using namespace Statuses;

// Runs table-driven checks against pure functions of the maintenance code: task id numbering, the
// status reduction used with QtConcurrent, the defaults of a context record, the transfer-syntax
// classes and the conversion table per compression level, the mapping of network conditions,
// response statuses and retry counts to upload outcomes, the response wait in seconds, and which
// task types a weekly schedule opens. Each test loops over a case array and streams the inputs
// into the failure message, so a failing row can be told apart. `same` is the identity map handed
// to blockingMappedReduced, `CountingTask` makes an abstract task constructible, and `window`
// builds schedule entries.
MaintenanceTaskStatus same(MaintenanceTaskStatus status)
{
    return status;
}

// Concrete task whose perform only counts its calls, so the test can check that run reaches
// perform exactly once.
class CountingTask : public DataManagement::MaintenanceTask
{
public:
    using MaintenanceTask::MaintenanceTask;
    void perform() override { ++performed; }
    int performed = 0;
};

// The expected ids 1 and 2 assume no task was created earlier in the test program; the constructor
// argument comes back as the series id. The task lives on the stack and is run directly rather
// than handed to a pool, so its autoDelete flag is only read, never acted on.
TEST(MaintenanceTaskTest, TaskIdsCountFromOneAcrossKindsAndRunPerforms)
{
    CountingTask first(10);
    CountingTask second(11);
    EXPECT_EQ(first.taskId(), 1);
    EXPECT_EQ(second.taskId(), 2);
    EXPECT_EQ(second.seriesId(), 11);
    EXPECT_TRUE(first.autoDelete());
    first.run();
    EXPECT_EQ(first.performed, 1);
}

// reduceFunction folds value into result in place. The rows show Unknown giving way to anything, a
// failure winning over Success, and StorageCommitmentFailed prevailing over DataSetError.
TEST(MaintenanceTaskTest, ReductionKeepsTheWorstOutcomeInAnyOrder)
{
    const struct {
        MaintenanceTaskStatus result, value, expected;
    } cases[] = {
        {Unknown, Failed, Failed},
        {FailedTransientNetwork, Success, FailedTransientNetwork},
        {Success, Success, Success},
        {StorageCommitmentFailed, DataSetError, StorageCommitmentFailed},
    };
    for (const auto& c : cases) {
        MaintenanceTaskStatus result = c.result;
        DataManagement::MaintenanceTask::reduceFunction(result, c.value);
        EXPECT_EQ(result, c.expected) << int(c.result) << " with " << int(c.value);
    }

    // With no input the reduction never runs and QtConcurrent returns a value-initialized status,
    // so this passes only while Unknown is the enum's zero value.
    EXPECT_EQ(QtConcurrent::blockingMappedReduced(QVector<MaintenanceTaskStatus>{}, same,
                                                  DataManagement::MaintenanceTask::reduceFunction),
              Unknown);
    // Failures scattered among successes must still reduce to Failed whatever order the worker
    // threads combine partial results in.
    const QVector<MaintenanceTaskStatus> mixed{Success, Failed, Success, Success, Failed, Success};
    EXPECT_EQ(QtConcurrent::blockingMappedReduced(mixed, same, DataManagement::MaintenanceTask::reduceFunction), Failed);
}

TEST(MaintenanceTaskTest, FreshContextRecordHasTheDefaults)
{
    PipelineContext context;
    const MaintenanceTaskContextData record = MaintenanceTaskContextData::from(&context);
    // DcmDataset::isEmpty is not a const member, so the const field needs the cast to be queried;
    // the record itself is not changed.
    EXPECT_TRUE(const_cast<DcmDataset&>(record.dataset).isEmpty());
    EXPECT_EQ(record.dicomObject, nullptr);
    EXPECT_EQ(record.transferSyntax, EXS_Unknown);
    EXPECT_TRUE(record.tempFilePath.isEmpty());
    EXPECT_EQ(record.status, Unknown);
}

// JPEG-LS and JPEG 2000 land in OtherTS rather than a lossless or lossy JPEG class. The raw values
// cast in pin entries without a named enumerator here: 40 still counts as video while 41 does not.
TEST(CompressionChoiceTest, SyntaxClassesFollowTheToolkitNumbering)
{
    const struct {
        E_TransferSyntax syntax;
        TSType type;
    } cases[] = {
        {EXS_Unknown, OtherTS},           {EXS_LittleEndianImplicit, UncompressedTS},
        {EXS_BigEndianExplicit, UncompressedTS}, {EXS_JPEGProcess1, LossyJpegTS},
        {EXS_JPEGProcess11_13, LossyJpegTS}, {EXS_JPEGProcess14, LosslessJpegTS},
        {EXS_JPEGProcess15, LosslessJpegTS}, {EXS_JPEGProcess16_18, LossyJpegTS},
        {EXS_JPEGProcess25_27, LossyJpegTS}, {EXS_JPEGProcess28, LosslessJpegTS},
        {EXS_JPEGProcess14SV1, LosslessJpegTS}, {EXS_RLELossless, RleTS},
        {EXS_DeflatedLittleEndianExplicit, DeflatedTS}, {EXS_JPEGLSLossless, OtherTS},
        {EXS_JPEG2000, OtherTS},          {static_cast<E_TransferSyntax>(31), OtherTS},
        {EXS_MPEG2MainProfileAtMainLevel, VideoTS}, {static_cast<E_TransferSyntax>(40), VideoTS},
        {static_cast<E_TransferSyntax>(41), OtherTS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getTSType(c.syntax), c.type) << int(c.syntax);
}

// Each row gives, per source column, the syntax getSyntaxForConverting should pick at that level.
// Levels 0, 10 and -1 convert nothing, so out-of-range levels leave files alone. Lossy JPEG is
// converted only at levels 7 and 9, and JPEG 2000 and video are never converted at any level.
TEST(CompressionChoiceTest, EachLevelConvertsOnlyTheClassesItImproves)
{
    const E_TransferSyntax keep = EXS_Unknown; // stands for "current" below
    // Columns: uncompressed, RLE, deflated, lossless JPEG, lossy JPEG, JPEG 2000, video.
    const E_TransferSyntax from[] = {EXS_LittleEndianExplicit, EXS_RLELossless, EXS_DeflatedLittleEndianExplicit,
                                     EXS_JPEGProcess14SV1, EXS_JPEGProcess1, EXS_JPEG2000LosslessOnly,
                                     EXS_MPEG4HighProfileLevel4_1};
    const E_TransferSyntax D = EXS_DeflatedLittleEndianExplicit, J10 = EXS_JPEGProcess10_12,
                           J14 = EXS_JPEGProcess14, LS = EXS_JPEGLSLossless, LSN = EXS_JPEGLSLossy,
                           K = EXS_JPEG2000LosslessOnly, K9 = EXS_JPEG2000;
    const struct {
        int level;
        E_TransferSyntax to[7];
    } table[] = {
        {0, {keep, keep, keep, keep, keep, keep, keep}},
        {1, {D, D, keep, J10, keep, keep, keep}},
        {2, {EXS_RLELossless, keep, keep, keep, keep, keep, keep}},
        {3, {D, D, keep, keep, keep, keep, keep}},
        {4, {J14, J14, J14, keep, keep, keep, keep}},
        {5, {J10, J10, J10, J10, keep, keep, keep}},
        {6, {LS, LS, LS, LS, keep, keep, keep}},
        {7, {LSN, LSN, LSN, LSN, LSN, keep, keep}},
        {8, {K, K, K, K, keep, keep, keep}},
        {9, {K9, K9, K9, K9, K9, keep, keep}},
        {10, {keep, keep, keep, keep, keep, keep, keep}},
        {-1, {keep, keep, keep, keep, keep, keep, keep}},
    };
    for (const auto& row : table) {
        for (int column = 0; column < 7; ++column) {
            // Example: at level 4, column 3 (lossless JPEG) is keep, so EXS_JPEGProcess14SV1
            // itself is expected, while column 0 expects EXS_JPEGProcess14.
            const E_TransferSyntax expected = row.to[column] == keep ? from[column] : row.to[column];
            EXPECT_EQ(getSyntaxForConverting(from[column], static_cast<CompressionLevel>(row.level)), expected)
                << "level " << row.level << " from " << int(from[column]);
        }
    }
}

// statusOfCondition must look at the module as well as the code: the TCP init code under
// OFM_dcmdata is plain Failed, and an unlisted dcmnet code also falls to Failed. Association
// rejection keeps its own status so that UploadTask can give it up at the attempt limit.
TEST(UploadOutcomeTest, NetworkConditionsAndResponseStatusesMapToUploadStatuses)
{
    const OFCondition other = makeOFCondition(OFM_dcmnet, 0x0123, OF_error, "other");
    const struct {
        OFCondition condition;
        MaintenanceTaskStatus status;
    } conditions[] = {
        {DUL_ASSOCIATIONREJECTED, AssociationRejected},
        {makeOFCondition(OFM_dcmnet, DULC_TCPINITERROR, OF_error, "tcp init"), FailedTransientNetwork},
        {makeOFCondition(OFM_dcmnet, DULC_TCPIOERROR, OF_error, "tcp io"), FailedTransientNetwork},
        {DIMSE_SENDFAILED, FailedTransientNetwork},
        {DUL_PEERABORTEDASSOCIATION, FailedTransientNetwork},
        {DIMSE_NODATAAVAILABLE, FailedTransientNetwork},
        // An association request the upstream archive never answered.
        {DUL_READTIMEOUT, FailedTransientNetwork},
        {makeOFCondition(OFM_dcmdata, DULC_TCPINITERROR, OF_error, "other module"), Failed},
        {other, Failed},
        {EC_Normal, Success},
    };
    for (const auto& c : conditions)
        EXPECT_EQ(UploadDicomObjectCommand::statusOfCondition(c.condition), c.status) << c.condition.text();

    // Pairs such as 0xA700 and 0xA7FF, or 0xC000 and 0xCFFF, check both ends of a range that maps
    // to one status. 0xB000 counts as Success, while 0x0122 is Failed.
    const struct {
        unsigned short dimse;
        MaintenanceTaskStatus status;
    } responses[] = {
        {0x0000, Success},       {0xA700, OutOfResources}, {0xA7FF, OutOfResources}, {0xA900, DataSetError},
        {0xC000, DataSetError},  {0xCFFF, DataSetError},   {0xB000, Success},        {0x0122, Failed},
        {0x0110, OutOfResources}, {0xA800, OutOfResources},
    };
    for (const auto& r : responses)
        EXPECT_EQ(UploadDicomObjectCommand::statusOfDimseStatus(r.dimse), r.status) << std::hex << r.dimse;
}

TEST(UploadOutcomeTest, RefusalsWaitLongerEachTimeAndAreGivenUpAtTheLimit)
{
    using DataManagement::UploadTask;
    using namespace Statuses;
    const QVector<int> delays{60, 300, 1800};
    const int limit = 6;
    // Association, status and commitment refusals count alike; the last delay
    // holds for every attempt past the list, and the limit-th attempt gives
    // up with the refusal's own status. Network failures wait alike but are
    // never given up.
    const struct {
        MaintenanceTaskStatus status;
        int previous;
        MaintenanceTaskStatus stored;
        int attempt;
        int delay;
    } cases[] = {
        {AssociationRejected, 0, FailedTransientNetwork, 1, 60},
        {StorageCommitmentFailed, 1, FailedTransientNetwork, 2, 300},
        {AssociationRejected, 2, FailedTransientNetwork, 3, 1800},
        {AssociationRejected, 3, FailedTransientNetwork, 4, 1800},
        {StorageCommitmentFailed, 4, FailedTransientNetwork, 5, 1800},
        {StorageCommitmentFailed, 5, StorageCommitmentFailed, 6, 0},
        {AssociationRejected, 5, AssociationRejected, 6, 0},
        {OutOfResources, 0, FailedTransientNetwork, 1, 60},
        {OutOfResources, 5, OutOfResources, 6, 0},
        {FailedTransientNetwork, 0, FailedTransientNetwork, 1, 60},
        {FailedTransientNetwork, 4, FailedTransientNetwork, 5, 1800},
        {FailedTransientNetwork, 9, FailedTransientNetwork, 10, 1800},
        // Any other outcome ends the count and is stored as it is.
        {Success, 4, Success, 0, 0},
        {Failed, 4, Failed, 0, 0},
        {DataSetError, 2, DataSetError, 0, 0},
        {NoPresentationContext, 2, NoPresentationContext, 0, 0},
    };
    for (const auto& c : cases) {
        // previous is the attempt count stored before this outcome. The result carries the status
        // to store, the new count and the wait before retrying. Below the limit a refusal is
        // stored as FailedTransientNetwork, so it is retried like a network failure. Example:
        // StorageCommitmentFailed after 1 gives attempt 2 and delays[1], 300 seconds; after 5 the
        // new count 6 reaches the limit, so the refusal is stored as itself with no wait.
        const UploadTask::Outcome outcome = UploadTask::outcomeToStore(c.status, c.previous, delays, limit);
        EXPECT_EQ(outcome.status, c.stored) << c.status << " after " << c.previous;
        EXPECT_EQ(outcome.attempt, c.attempt) << c.status << " after " << c.previous;
        EXPECT_EQ(outcome.delaySeconds, c.delay) << c.status << " after " << c.previous;
    }
}

TEST(UploadOutcomeTest, ResponseWaitIsAtLeastOneSecondAndRoundsUp)
{
    // Milliseconds become whole seconds by rounding up, with a floor of one, so zero or negative
    // input never gives a wait below one second. For example, 1001 gives 2 and 2500 gives 3.
    const int cases[][2] = {{15000, 15}, {999, 1}, {0, 1}, {-5, 1}, {1000, 1}, {1001, 2}, {2500, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(UploadDicomObjectCommand::responseTimeoutSeconds(c[0]), c[1]) << c[0];
}

// Type and day are cast straight into the item's fields without checks. A null QTime is stored as
// it is, which is how the entries without a start or end are built.
QSharedPointer<ScheduleItem> window(int type, int day, const QTime& start, const QTime& end)
{
    auto item = QSharedPointer<ScheduleItem>::create();
    item->taskType = static_cast<ScheduleItem::TaskType>(type);
    item->dayOfWeek = static_cast<qint16>(day);
    item->startTime = start;
    item->endTime = end;
    return item;
}

TEST(MaintenanceSchedulerTest, WindowsMatchTheirDayWithBothEndsIncluded)
{
    // Day 0 has two overlapping windows of type 0. They still yield a single 0 in the result,
    // because openTaskTypes returns a set.
    const QVector<QSharedPointer<ScheduleItem>> schedule{
        window(2, 0, QTime(2, 0), QTime(4, 0)),
        window(0, 0, QTime(1, 0), QTime(5, 0)),
        window(0, 0, QTime(3, 0), QTime(6, 0)),
        window(1, 0, QTime(23, 0), QTime(1, 0)), // across midnight: never
        window(3, 1, QTime(), QTime(12, 0)),     // no start: from midnight
        window(1, 1, QTime(0, 0), QTime()),      // no end: never
    };
    // Example: day 0 at 04:00:00.000 is the end of the 2–4 window and inside 1–5, so types 0 and 2
    // are open; one millisecond later only type 0 remains. On day 1, 12:00:00.001 closes the
    // window that has no start. Day 6 has no entries, so nothing opens.
    const struct {
        int day;
        QTime time;
        QSet<int> open;
    } cases[] = {
        {0, QTime(2, 0, 0, 0), {0, 2}},
        {0, QTime(4, 0, 0, 0), {0, 2}},
        {0, QTime(4, 0, 0, 1), {0}},
        {1, QTime(3, 0), {3}},
        {0, QTime(23, 30), {}},
        {1, QTime(0, 0), {3}},
        {1, QTime(12, 0, 0, 1), {}},
        {6, QTime(3, 0), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaintenanceScheduler::openTaskTypes(schedule, c.day, c.time), c.open)
            << "day " << c.day << " " << c.time.toString(QStringLiteral("hh:mm:ss.zzz")).toStdString();
}

} // namespace
