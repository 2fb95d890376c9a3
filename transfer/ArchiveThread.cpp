#include "transfer/ArchiveThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "transfer/ArchiveCallbacks.h"
#include "transfer/ArchiveContext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

namespace {

constexpr qint64 COPY_BUFFER_SIZE = 1048576;

zip_fileinfo entryInfo()
{
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    return info;
}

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
        const zip_fileinfo info = entryInfo();
        const qint64 size = file.size();
        // Zip64 sizes only for a file that needs them, so every other entry
        // stays readable by any unzip tool.
        const int zip64 = size >= 0xffffffffLL ? 1 : 0;
        if (zipOpenNewFileInZip4_64(archive, entryName.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    1, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0x800, zip64)
            != ZIP_OK) {
            failWith(QStringLiteral("ArchiveThread: unable to add file ") + path + QStringLiteral(" into archive"),
                     QStringLiteral("File not added"));
            zipClose(archive, nullptr);
            return;
        }
        qint64 copied = 0;
        while (copied < size) {
            const qint64 read = file.read(buffer.data(), COPY_BUFFER_SIZE);
            if (read <= 0) {
                failWith(QStringLiteral("ArchiveThread: failed to read file ") + path, QStringLiteral("File not read"));
                zipCloseFileInZip(archive);
                zipClose(archive, nullptr);
                return;
            }
            if (zipWriteInFileInZip(archive, buffer.constData(), static_cast<unsigned>(read)) != ZIP_OK) {
                failWith(QStringLiteral("ArchiveThread: failed to write file ") + path + QStringLiteral(" into archive"),
                         QStringLiteral("File not written"));
                zipCloseFileInZip(archive);
                zipClose(archive, nullptr);
                return;
            }
            copied += read;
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
