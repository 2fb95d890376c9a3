#include "dicom/commitment/ReportDelivery.h"

#include "core/Log.h"
#include "dicom/net/EventReportUser.h"
#include "settings/RegionalPacsSettings.h"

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
int running = 0;
bool stopHooked = false;

void run(const Report& report, qint64 intervalMs)
{
    const QString& title = report.requester.aeTitle;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int attempt = 1;; ++attempt) {
        Dicom::EventReport event;
        event.abstractSyntax = report.sopClass;
        event.affectedSopClass = report.sopClass;
        event.affectedSopInstance = report.sopInstance;
        event.eventTypeId = report.eventTypeId;
        event.information = report.dataSet.get();
        DIC_US status = 0;
        QString failure;
        if (Dicom::sendEventReport(report.requester, event, answerSeconds, status, failure).good()) {
            LOG_INFO(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " delivered to " << title
                << " (attempt " << attempt << "), answer status " << status;
            return;
        }
        if (elapsed.elapsed() >= intervalMs) {
            LOG_ERROR(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
                << ", given up after " << attempt << " attempts: " << failure;
            return;
        }
        LOG_WARN(LogRanks::storeService, report.connectionNumber)
            << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
            << " (attempt " << attempt << "): " << failure << ". Trying again";
        std::unique_lock<std::mutex> lock(guard());
        if (changed().wait_for(lock, retryPause, [] { return stopping; })) {
            LOG_ERROR(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to " << title
                << ": the server stops";
            return;
        }
    }
}

} // namespace

void deliver(Report report)
{
    const qint64 intervalMs = qMax(0, RegionalPacsSettings::instance()->regionalStorComTimeInterval());
    {
        std::lock_guard<std::mutex> lock(guard());
        if (stopping) {
            LOG_ERROR(LogRanks::storeService, report.connectionNumber)
                << "N-Action: report of transaction " << report.transactionUid << " not delivered to "
                << report.requester.aeTitle << ": the server stops";
            return;
        }
        ++running;
        if (!stopHooked && QCoreApplication::instance()) {
            stopHooked = true;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &stop);
        }
    }
    std::thread([report = std::move(report), intervalMs] {
        run(report, intervalMs);
        std::lock_guard<std::mutex> lock(guard());
        --running;
        changed().notify_all();
    }).detach();
}

void stop()
{
    std::unique_lock<std::mutex> lock(guard());
    stopping = true;
    changed().notify_all();
    changed().wait_for(lock, stopGrace, [] { return running == 0; });
}

} // namespace ReportDelivery
