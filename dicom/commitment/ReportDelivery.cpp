/*
 * Keeps each commitment report as a database row, then sends it on a detached thread that retries
 * transient failures until the interval, counted from when that thread starts, has passed. deliver
 * writes the row and calls start; resume claims rows left by an earlier run and starts them with
 * their remaining time. stop is hooked to aboutToQuit on the first start; it wakes every waiting
 * attempt and waits briefly for the threads. The stopping flag and running count, both under
 * guard(), tie these together: once stopping is set, start refuses new threads and a waiting
 * thread releases its row instead of removing it.
 */
#include "dicom/commitment/ReportDelivery.h"

#include "core/Log.h"
#include "database/archive/CommitmentReportsDAO.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/EventReportUser.h"
#include "dicom/net/OutgoingFailure.h"
#include "settings/RegionalPacsSettings.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ReportDelivery {

namespace {

// Pause between attempts, and how long an attempt waits for the answer.
constexpr std::chrono::seconds retryPause(5);
constexpr int answerSeconds = 10;
// How long the application's stop waits for running attempts.
constexpr std::chrono::seconds stopGrace(3);

// Built on first use, whichever of start, stop or a delivery thread reaches it first.
std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& changed()
{
    static std::condition_variable condition;
    return condition;
}

// Guarded by guard().
bool stopping = false;
// Delivery threads started and not yet finished; stop waits for this count to reach zero.
int running = 0;
// Ensures the aboutToQuit connection is made once, by the first start that finds an application
// object.
bool stopHooked = false;

QByteArray toBytes(DcmDataset& dataSet)
{
    const E_TransferSyntax syntax = EXS_LittleEndianExplicit;
    const Uint32 length = dataSet.calcElementLength(syntax, EET_ExplicitLength);
    // The buffer holds the computed length plus 64 bytes; a write that goes wrong yields an empty
    // array, which deliver treats as not kept.
    QByteArray bytes(int(length) + 64, '\0');
    DcmOutputBufferStream stream(bytes.data(), offile_off_t(bytes.size()));
    dataSet.transferInit();
    const OFCondition written = dataSet.write(stream, syntax, EET_ExplicitLength, nullptr);
    dataSet.transferEnd();
    if (written.bad())
        return QByteArray();
    void* buffer = nullptr;
    offile_off_t filled = 0;
    // The filled length is the number of bytes actually written and trims the array.
    stream.flushBuffer(buffer, filled);
    bytes.truncate(int(filled));
    return bytes;
}

std::shared_ptr<DcmDataset> fromBytes(const QByteArray& bytes)
{
    auto dataSet = std::make_shared<DcmDataset>();
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    // Marks the whole buffer as the complete input, so read takes the row's bytes as one finished
    // data set.
    stream.setEos();
    dataSet->transferInit();
    const OFCondition read = dataSet->read(stream, EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength);
    dataSet->transferEnd();
    return read.good() ? dataSet : nullptr;
}

// Attempts until the report is delivered or `msLeft` has passed (at least
// one attempt). The row of the report goes once it is delivered or given up;
// when the server stops it stays, for the next start.
void run(const Report& report, qint64 rowId, qint64 msLeft)
{
    const QString& title = report.requester.aeTitle;
    QElapsedTimer elapsed;
    elapsed.start();
    // rowId -1 marks a report that never reached the database, so there is nothing to remove.
    const auto done = [rowId] {
        if (rowId >= 0)
            CommitmentReportsDAO::remove(rowId);
    };
    for (int attempt = 1;; ++attempt) {
        Dicom::EventReport event;
        event.abstractSyntax = report.sopClass;
        event.affectedSopClass = report.sopClass;
        event.affectedSopInstance = report.sopInstance;
        event.eventTypeId = report.eventTypeId;
        event.information = report.dataSet.get();
        DIC_US status = 0;
        QString failure;
        const OFCondition sent = Dicom::sendEventReport(report.requester, event, answerSeconds, status, failure);
        // A good send still counts as failed when the answer status is a failure; the kind chooses
        // between finishing, giving up and retrying.
        const OutgoingFailure::Kind kind =
            sent.good() ? OutgoingFailure::ofStatus(status) : OutgoingFailure::ofCondition(sent);
        if (kind == OutgoingFailure::Kind::None) {
            LOG_INFO(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " delivered to " << title
                << " (attempt " << attempt << "), answer status " << status;
            done();
            return;
        }
        // After a good send the reason is the answer status in four hex digits: 272 is shown as
        // 0x0110.
        if (sent.good())
            failure = QStringLiteral("answer status 0x%1").arg(status, 4, 16, QLatin1Char('0'));
        if (kind == OutgoingFailure::Kind::Final) {
            LOG_WARN(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
                << ", refused for good (attempt " << attempt << "): " << failure;
            done();
            return;
        }
        // The deadline is checked only after a failed attempt, so 0 ms left (interval 0, or a
        // resumed row past its deadline) still gets exactly one attempt.
        if (elapsed.elapsed() >= msLeft) {
            LOG_ERROR(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
                << ", given up after " << attempt << " attempts: " << failure;
            done();
            return;
        }
        CommitmentReportsDAO::refreshClaims();
        LOG_WARN(LogRanks::storeService, report.connectionNumber)
            << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
            << " (attempt " << attempt << "): " << failure << ". Trying again";
        std::unique_lock<std::mutex> lock(guard());
        // Returns true only once stop has set stopping; the predicate also catches a stop made
        // before the wait began. A plain timeout goes on to the next attempt.
        if (changed().wait_for(lock, retryPause, [] { return stopping; })) {
            lock.unlock();
            LOG_WARN(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
                << ": the server stops; it is sent at the next start";
            // Released rather than removed, so the row stays pending for resume at the next start.
            if (rowId >= 0)
                CommitmentReportsDAO::release(rowId);
            return;
        }
    }
}

} // namespace

namespace {

// Starts the attempts on a thread of their own, unless the server stops.
void start(Report report, qint64 rowId, qint64 msLeft)
{
    {
        std::lock_guard<std::mutex> lock(guard());
        // Checked under the lock stop takes, so no thread starts after stop has begun waiting.
        if (stopping) {
            LOG_WARN(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to "
                << report.requester.aeTitle << ": the server stops; it is sent at the next start";
            if (rowId >= 0)
                CommitmentReportsDAO::release(rowId);
            return;
        }
        // Counted before the thread exists, so a stop arriving before the thread runs still waits
        // for it.
        ++running;
        if (!stopHooked && QCoreApplication::instance()) {
            stopHooked = true;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &stop);
        }
    }
    // Detached; the only wait for these threads is stop's, which is bounded by stopGrace.
    std::thread([report = std::move(report), rowId, msLeft] {
        run(report, rowId, msLeft);
        std::lock_guard<std::mutex> lock(guard());
        --running;
        changed().notify_all();
    }).detach();
}

} // namespace

void deliver(Report report)
{
    // A negative setting counts as 0, which allows one attempt.
    const int intervalMs = qMax(0, RegionalPacsSettings::instance()->regionalStorComTimeInterval());
    // The promise is kept in the database before the first attempt, so that
    // a restart still delivers it.
    CommitmentReportsDAO::Row row;
    row.requesterId = report.requester.id;
    row.transactionUid = report.transactionUid;
    row.sopClassUid = report.sopClass;
    row.sopInstanceUid = report.sopInstance;
    row.eventTypeId = report.eventTypeId;
    if (report.dataSet)
        row.dataSet = toBytes(*report.dataSet);
    // An empty serialisation is not stored either, since resume could not rebuild the data set
    // from it.
    if (row.dataSet.isEmpty() || !CommitmentReportsDAO::insert(row, intervalMs)) {
        LOG_WARN(LogRanks::storeService, report.connectionNumber)
            << "N-Action: report of transaction " << report.transactionUid
            << " cannot be kept in the database; a restart before its delivery loses it";
        // The report is still sent; -1 tells run and start that there is no row to remove or
        // release.
        row.id = -1;
    }
    start(std::move(report), row.id, intervalMs);
}

void resume()
{
    QVector<CommitmentReportsDAO::Row> rows;
    if (!CommitmentReportsDAO::claimPending(rows))
        return;
    for (const CommitmentReportsDAO::Row& row : rows) {
        const QSharedPointer<AETitle> requester = AETitlesCache::getInstance()->findAETitle(row.requesterId);
        std::shared_ptr<DcmDataset> dataSet = fromBytes(row.dataSet);
        // Rows that cannot become a report are removed, so later starts do not pick them up again.
        if (!requester || !dataSet) {
            LOG_ERROR(LogRanks::storeService, -1) << "N-Action: report of transaction " << row.transactionUid
                                                  << " left by an earlier run cannot be sent: "
                                                  << (requester ? "its data set cannot be read"
                                                                : "its requester is no longer known");
            CommitmentReportsDAO::remove(row.id);
            continue;
        }
        LOG_INFO(LogRanks::storeService, -1) << "N-Action: report of transaction " << row.transactionUid
                                             << " left by an earlier run goes out to " << requester->aeTitle;
        Report report;
        report.requester = *requester;
        report.transactionUid = row.transactionUid;
        report.sopClass = row.sopClassUid;
        report.sopInstance = row.sopInstanceUid;
        report.eventTypeId = static_cast<unsigned short>(row.eventTypeId);
        report.dataSet = std::move(dataSet);
        start(std::move(report), row.id, qMax<qint64>(0, row.msLeft));
    }
}

void stop()
{
    // Wakes every run waiting between attempts; the wait ends when running reaches 0 or after
    // stopGrace. Attempts in the middle of a send are not interrupted.
    std::unique_lock<std::mutex> lock(guard());
    stopping = true;
    changed().notify_all();
    changed().wait_for(lock, stopGrace, [] { return running == 0; });
}

} // namespace ReportDelivery
