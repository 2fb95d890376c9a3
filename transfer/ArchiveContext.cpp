/*
 * Runs an archiver session's lifecycle around its writer thread. startProcess claims the session
 * by moving it from Ready to Processing, loads the matching instance records, creates the folder
 * workFolder/Archiver/<id> and hands the records to an ArchiveThread. That thread reports progress
 * through addProcessedFile and its outcome through setState and setErrorMessage, while the HTTP
 * side reads status and the finished archive under the same lock. The destructor stops the writer
 * before deleting the archive and its folder, and records the archive's path with
 * UnremovedPathsDAO when the file cannot be removed.
 */
#include "transfer/ArchiveContext.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "settings/ServicesSettings.h"
#include "transfer/ArchiveThread.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

namespace {

const QString ARCHIVER_FOLDER = QStringLiteral("Archiver");

} // namespace

ArchiveContext::ArchiveContext() = default;

// The writer is interrupted and joined first, so no thread still writes the archive or calls back
// into this object while it is being destroyed.
ArchiveContext::~ArchiveContext()
{
    if (m_writer) {
        m_writer->requestInterruption();
        m_writer->wait();
        m_writer.reset();
    }
    // An empty folder means startProcess never got as far as creating it, so there is nothing on
    // disk to remove.
    if (m_folder.isEmpty())
        return;
    if (!removeArchive()) {
        int id = 0;
        UnremovedPathsDAO::insert(getArchivePath(), id);
    }
    removeTmpDir();
}

QString ArchiveContext::stateText(State state)
{
    switch (state) {
    case Ready:
        return QStringLiteral("ready");
    case Processing:
        return QStringLiteral("processing");
    case Finished:
        return QStringLiteral("finished");
    case Canceled:
        return QStringLiteral("canceled");
    case Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

bool ArchiveContext::fail(const QString& logLine, const QString& message)
{
    Log::warning(logLine, LogRanks::http);
    setErrorMessage(message);
    setState(Failed);
    return false;
}

ArchiveContext::Start ArchiveContext::startProcess(const QString& studyUid, const QString& seriesUid)
{
    // Only a Ready session starts; atomicStartProcess checks and changes the state under one lock,
    // so two concurrent calls cannot both pass.
    if (!atomicStartProcess()) {
        fail(QStringLiteral("ArchiveContext: invalid context state"), QStringLiteral("Process not started"));
        return Start::Failed;
    }

    DicomValuesHolder keys;
    // The study UID takes precedence: when both are given, only the study's instances are packed.
    if (!studyUid.isEmpty()) {
        keys.setValue(KeysDicom::StudyInstanceUID, studyUid);
        m_uid = studyUid;
    } else if (!seriesUid.isEmpty()) {
        keys.setValue(KeysDicom::SeriesInstanceUID, seriesUid);
        m_uid = seriesUid;
    } else {
        fail(QStringLiteral("ArchiveContext: study UID or series UID must be specified but both are absent"),
             QStringLiteral("There no study UID and series UID"));
        return Start::Failed;
    }

    QVector<DicomObject*> records;
    // On a failed lookup, any records already returned are freed here, since no thread takes them
    // over.
    if (!DAOFacade::findDicomObjects(keys, records)) {
        qDeleteAll(records);
        fail(QStringLiteral("ArchiveContext: Failed loading dicom objects"),
             QStringLiteral("Failed loading dicom objects"));
        return Start::Failed;
    }
    // An empty archive of a study the server does not hold would read as
    // a study without instances.
    if (records.isEmpty()) {
        fail(QStringLiteral("ArchiveContext: no instance of ") + m_uid, QStringLiteral("No instances found"));
        return Start::NothingFound;
    }

    // Each instance has a temporary folder of its own (a setting), so two
    // servers on one machine never share session folders.
    const QString folder = ServicesSettings::instance()->workFolder() + QDir::separator() + ARCHIVER_FOLDER
                           + QDir::separator() + QString::number(getId());
    // For example with id 7 the session folder is <workFolder>/Archiver/7; mkpath also succeeds
    // when the folder already exists.
    if (!QDir().mkpath(folder)) {
        qDeleteAll(records);
        fail(QStringLiteral("ArchiveContext: Failed creating directory for archive"),
             QStringLiteral("Failed creating directory for archive"));
        return Start::Failed;
    }
    // m_folder is set only once the folder exists, and the destructor's cleanup keys on it.
    m_folder = folder;
    m_totalFilesCount = records.size();
    // The thread takes the records over and frees them; the count is stored first so
    // getTotalFilesCount is right as soon as the session is answered.
    m_writer.reset(new ArchiveThread(this, std::move(records)));
    m_writer->start(QThread::InheritPriority);
    return Start::Started;
}

QJsonObject ArchiveContext::getStatusJson() const
{
    QMutexLocker locker(&m_lock);
    QJsonObject status{{QStringLiteral("state"), stateText(m_state)},
                       {QStringLiteral("currentSeriesUid"), m_currentSeriesUid},
                       {QStringLiteral("lastProcessedFilesUid"), m_lastProcessedFileUid},
                       {QStringLiteral("filesProcessed"), m_filesProcessed}};
    if (!m_errorMessage.isEmpty())
        status.insert(QStringLiteral("cause"), m_errorMessage);
    return status;
}

std::shared_ptr<QFile> ArchiveContext::openResult(qint64& totalSize)
{
    QMutexLocker locker(&m_lock);
    if (m_state != Finished) {
        Log::warning(QStringLiteral("ArchiveContext: attempt at getting an unfinished archive"), LogRanks::http);
        return nullptr;
    }
    auto archive = std::make_shared<QFile>(getArchivePath());
    if (!archive->open(QIODevice::ReadOnly)) {
        Log::warning(QStringLiteral("ArchiveContext: failed to open archive for reading: ") + archive->errorString(),
                     LogRanks::http);
        return nullptr;
    }
    totalSize = archive->size();
    return archive;
}

QByteArray ArchiveContext::getResult(qint64& totalSize, qint64 offset, qint64 length)
{
    qint64 size = 0;
    const std::shared_ptr<QFile> archive = openResult(size);
    if (!archive)
        return QByteArray();
    totalSize = size;
    // Example: size 1000, offset 900, length 500 reads min(500, 100, the limit) = 100 bytes. An
    // offset at or past the end, a non-positive length or a failed seek gives an empty array, with
    // totalSize still set.
    if (offset < 0 || offset >= size || length <= 0 || !archive->seek(offset))
        return QByteArray();
    // One answer in memory cannot pass QByteArray's limit.
    return archive->read(std::min<qint64>({length, size - offset, std::numeric_limits<int>::max() - 64}));
}

ArchiveContext::State ArchiveContext::getState() const
{
    QMutexLocker locker(&m_lock);
    return m_state;
}

void ArchiveContext::setState(State state)
{
    QMutexLocker locker(&m_lock);
    m_state = state;
}

void ArchiveContext::setErrorMessage(const QString& message)
{
    QMutexLocker locker(&m_lock);
    m_errorMessage = message;
}

// Each call advances the counter by one and replaces the current series and last instance UID
// together under the lock.
void ArchiveContext::addProcessedFile(const QString& seriesUid, const QString& sopInstanceUid)
{
    QMutexLocker locker(&m_lock);
    m_currentSeriesUid = seriesUid;
    m_lastProcessedFileUid = sopInstanceUid;
    ++m_filesProcessed;
}

// Example: session 7 with UID 1.2.3 gives 7_1.2.3, to which getArchivePath adds the session folder
// and .zip.
QString ArchiveContext::getArchiveFilename() const
{
    // The UID comes from the request: as a file name it must stay one path
    // component. Valid UIDs pass unchanged.
    return QString::number(getId()) + QLatin1Char('_') + DiskUtils::safePathComponent(m_uid);
}

QString ArchiveContext::getArchivePath() const
{
    return m_folder + QLatin1Char('/') + getArchiveFilename() + QStringLiteral(".zip");
}

bool ArchiveContext::atomicStartProcess()
{
    QMutexLocker locker(&m_lock);
    if (m_state != Ready)
        return false;
    m_state = Processing;
    // Progress from any earlier run is cleared in the same locked step that claims the session.
    m_currentSeriesUid.clear();
    m_lastProcessedFileUid.clear();
    m_filesProcessed = 0;
    return true;
}

bool ArchiveContext::removeArchive()
{
    return QFile::remove(getArchivePath());
}

bool ArchiveContext::removeTmpDir()
{
    QDir parent(m_folder);
    // The session folder is removed from its parent by name; rmdir fails while the folder still
    // holds files, such as an archive that could not be deleted.
    if (!parent.cdUp())
        return false;
    return parent.rmdir(QString::number(getId()));
}
