#include "transfer/ArchiveThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "transfer/ArchiveCallbacks.h"
#include "transfer/ArchiveContext.h"
#include "transfer/ZipEntries.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

namespace {

constexpr qint64 COPY_BUFFER_SIZE = 1048576;

} // namespace

ArchiveThread::ArchiveThread(ArchiveContext* session, QVector<DicomObject*> records)
    : m_session(session)
    , m_records(std::move(records))
{
}

ArchiveThread::~ArchiveThread()
{
    qDeleteAll(m_records);
}

void ArchiveThread::run()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    QByteArray buffer(static_cast<int>(COPY_BUFFER_SIZE), Qt::Uninitialized);

    const auto failWith = [this](const QString& logLine, const QString& message) {
        Log::warning(logLine, LogRanks::http);
        m_session->setErrorMessage(message);
        m_session->setState(ArchiveContext::Failed);
    };

    zlib_filefunc64_def functions = ArchiveCallbacks::fileFunctions();
    const QByteArray archivePath = m_session->getArchivePath().toUtf8();
    zipFile archive = zipOpen2_64(archivePath.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive) {
        failWith(QStringLiteral("ArchiveThread: unable to create an archive file"), QStringLiteral("Archive not created"));
        return;
    }

    for (const DicomObject* record : qAsConst(m_records)) {
        const QString path = record->getFullPath();
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            failWith(QStringLiteral("ArchiveThread: unable to open file ") + path, QStringLiteral("File not loaded"));
            zipClose(archive, nullptr);
            return;
        }
        const QString seriesUid = record->getSeries() ? record->getSeries()->getSeriesInstanceUid() : QString();
        const QByteArray entryName = (seriesUid + QLatin1Char('/') + QFileInfo(path).fileName()).toUtf8();
        const zip_fileinfo info = ZipEntries::entryInfo();
        const qint64 size = file.size();
        const int zip64 = ZipEntries::zip64For(size);
        if (zipOpenNewFileInZip4_64(archive, entryName.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    1, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0x800, zip64)
            != ZIP_OK) {
            failWith(QStringLiteral("ArchiveThread: unable to add file ") + path + QStringLiteral(" into archive"),
                     QStringLiteral("File not added"));
            zipClose(archive, nullptr);
            return;
        }
        const ZipEntries::CopyResult copy = ZipEntries::copyInto(archive, file, size, buffer);
        if (copy != ZipEntries::CopyResult::Copied) {
            if (copy == ZipEntries::CopyResult::ReadFailed)
                failWith(QStringLiteral("ArchiveThread: failed to read file ") + path, QStringLiteral("File not read"));
            else
                failWith(QStringLiteral("ArchiveThread: failed to write file ") + path + QStringLiteral(" into archive"),
                         QStringLiteral("File not written"));
            zipCloseFileInZip(archive);
            zipClose(archive, nullptr);
            return;
        }
        file.close();
        if (zipCloseFileInZip(archive) != ZIP_OK) {
            failWith(QStringLiteral("ArchiveThread: failed to add file ") + path + QStringLiteral(" to archive"),
                     QStringLiteral("File not added"));
            zipClose(archive, nullptr);
            return;
        }
        m_session->addProcessedFile(seriesUid, record->getSopInstanceUid());
        if (isInterruptionRequested()) {
            zipClose(archive, nullptr);
            m_session->setState(ArchiveContext::Canceled);
            return;
        }
    }

    if (zipClose(archive, nullptr) != ZIP_OK) {
        failWith(QStringLiteral("ArchiveThread: failed to close archive file"), QStringLiteral("Archive not closed"));
        return;
    }
    m_session->setState(ArchiveContext::Finished);
    Log::trace(QStringLiteral("ArchiveThread: creating archive for context #") + QString::number(m_session->getId())
                   + QStringLiteral(" completed at ") + QString::number(stopwatch.elapsed()) + QStringLiteral(" msec"),
               LogRanks::http);
}
