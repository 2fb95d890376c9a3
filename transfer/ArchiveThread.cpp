/*
 * Runs the packing of one archiver session on its own thread. run turns each owned record into a
 * zip entry name and a source path, lets ZipPacker write the archive at the session's path, and
 * maps ZipPacker's outcome onto the session's state and error message. The progress callback
 * reports each entry index back to the session and returns false, asking packing to stop, once
 * interruption has been requested.
 */
#include "transfer/ArchiveThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "transfer/ArchiveContext.h"
#include "transfer/ZipPacker.h"

#include <QElapsedTimer>
#include <QFileInfo>

ArchiveThread::ArchiveThread(ArchiveContext* session, QVector<DicomObject*> records)
    : m_session(session)
    , m_records(std::move(records))
{
}

// The records handed over by the session are freed here, after run has used them.
ArchiveThread::~ArchiveThread()
{
    qDeleteAll(m_records);
}

void ArchiveThread::run()
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    QVector<ZipPacker::Entry> entries;
    QVector<QString> seriesUids;
    entries.reserve(m_records.size());
    seriesUids.reserve(m_records.size());
    for (const DicomObject* record : qAsConst(m_records)) {
        const QString path = record->getFullPath();
        const QString seriesUid = record->getSeries() ? record->getSeries()->getSeriesInstanceUid() : QString();
        // Example: series 1.2.3 and stored file /store/a/IM1.dcm give the entry name
        // 1.2.3/IM1.dcm, encoded as UTF-8.
        entries.append({(seriesUid + QLatin1Char('/') + QFileInfo(path).fileName()).toUtf8(), path});
        // seriesUids runs parallel to entries, so the callback maps an entry index to its series
        // without going back to the record's series.
        seriesUids.append(seriesUid);
    }

    const ZipPacker::Result result =
        ZipPacker::pack(m_session->getArchivePath(), entries, [this, &seriesUids](int entry) {
            m_session->addProcessedFile(seriesUids.at(entry), m_records.at(entry)->getSopInstanceUid());
            return !isInterruptionRequested();
        });

    // result.entry names the failing entry when non-negative; its source path goes into the log
    // line.
    const QString path = result.entry >= 0 ? entries.at(result.entry).path : QString();
    const auto failWith = [this](const QString& logLine, const QString& message) {
        Log::warning(logLine, LogRanks::http);
        m_session->setErrorMessage(message);
        m_session->setState(ArchiveContext::Failed);
    };
    // Every outcome ends in a final state: Finished, Canceled, or Failed with a message that the
    // status JSON reports as its cause.
    switch (result.outcome) {
    case ZipPacker::Outcome::Packed:
        m_session->setState(ArchiveContext::Finished);
        Log::trace(QStringLiteral("ArchiveThread: creating archive for context #") + QString::number(m_session->getId())
                       + QStringLiteral(" completed at ") + QString::number(stopwatch.elapsed())
                       + QStringLiteral(" msec"),
                   LogRanks::http);
        return;
    case ZipPacker::Outcome::Canceled:
        m_session->setState(ArchiveContext::Canceled);
        return;
    case ZipPacker::Outcome::NotCreated:
        failWith(QStringLiteral("ArchiveThread: unable to create an archive file"), QStringLiteral("Archive not created"));
        return;
    case ZipPacker::Outcome::OpenFailed:
        failWith(QStringLiteral("ArchiveThread: unable to open file ") + path, QStringLiteral("File not loaded"));
        return;
    case ZipPacker::Outcome::ReadFailed:
        failWith(QStringLiteral("ArchiveThread: failed to read file ") + path, QStringLiteral("File not read"));
        return;
    case ZipPacker::Outcome::AddFailed:
        failWith(QStringLiteral("ArchiveThread: failed to add file ") + path + QStringLiteral(" to archive"),
                 QStringLiteral("File not added"));
        return;
    case ZipPacker::Outcome::WriteFailed:
        failWith(QStringLiteral("ArchiveThread: failed to write file ") + path + QStringLiteral(" into archive"),
                 QStringLiteral("File not written"));
        return;
    case ZipPacker::Outcome::CloseFailed:
        failWith(QStringLiteral("ArchiveThread: failed to close archive file"), QStringLiteral("Archive not closed"));
        return;
    }
}
