/*
 * Holds the state of one import session behind one mutex. receive writes incoming files into the
 * session's folder through FileReceiver, and importFile queues a completed file and records its
 * name. commitFiles runs the queue through the store pipeline and turns the stored instances into
 * study, series and object JSON that is kept for paging. Failed files are kept by name, and three
 * getters page the committed, failed and queued lists through one bounds helper. Canceling happens
 * once: it blocks further commits and removes the folder, on the global pool for a closed session
 * or inline when the context is destroyed.
 */
#include "transfer/ReceiverContext.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/ArchiveSerializers.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "http-server/Request.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "transfer/FileReceiver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QThreadPool>

namespace {

const QString RECEIVER_FOLDER = QStringLiteral("/Receiver/");
const QString UID = QStringLiteral("uid");
const QString MODALITY = QStringLiteral("modality");

// A half-open index span [first, end) into one of the lists.
struct Page
{
    int first = 0;
    int end = 0;
};

// Clamps a requested span to a list of length items and reports the length through total when a
// pointer is given. For length 8: first -3 with count -1 gives [0, 8); first 5 with count 10 gives
// [5, 8); first 12 gives [8, 8), an empty page.
Page page(qint64 first, qint64 count, int length, int* total)
{
    if (total)
        *total = length;
    Page result;
    result.first = static_cast<int>(qBound<qint64>(0, first, length));
    result.end = (count < 0 || result.first + count > length) ? length : static_cast<int>(result.first + count);
    return result;
}

} // namespace

ReceiverContext::ReceiverContext() = default;

// An expired session goes on the registry's own thread and a closed one at
// the process's stop, when the global pool may be gone before a task of it
// runs: the folder is removed here and now.
ReceiverContext::~ReceiverContext()
{
    cancel(Removal::Inline);
}

qint64 ReceiverContext::lifetime() const
{
    // The setting is in seconds. Widening to 64 bits before the multiplication keeps a large
    // setting from overflowing; 3600 gives 3600000 ms.
    return static_cast<qint64>(HttpServiceSettings::instance()->importSessionTimeout()) * 1000;
}

QString ReceiverContext::getTmpFilesFolder() const
{
    // Named by the session id under the work folder, so no two live sessions share a folder.
    return QDir::toNativeSeparators(ServicesSettings::instance()->workFolder()) + RECEIVER_FOLDER
           + QString::number(getId());
}

int ReceiverContext::receive(const Http::Request& request, std::unique_ptr<QFile>& file)
{
    QMutexLocker locker(&m_lock);
    const QString folder = getTmpFilesFolder();
    // Made on every call, not only the first, so a folder removed meanwhile is made again. A
    // failure returns CannotOpen before any field changes.
    if (!QDir().mkpath(folder))
        return FileReceiver::CannotOpen;
    m_folder = folder;
    m_tmpRoot = ServicesSettings::instance()->workFolder();
    // A completed file is queued (or committed) once: neither a chunk nor
    // a whole file of the same File-Id may overwrite it behind the queue.
    const QString fileId = request.headers.getHeaderValue(Http::Headers::FileId);
    // A request without a File-Id skips the duplicate check. The names it is matched against are
    // the file names importFile takes from completed paths.
    if (!fileId.isEmpty() && m_received.contains(fileId)) {
        Log::warning(QStringLiteral("FileReceiver: file ") + fileId + QStringLiteral(" is received already"),
                     LogRanks::http);
        return FileReceiver::AlreadyReceived;
    }
    // FileReceiver runs while the lock is held, so the files and chunks of one session are written
    // one at a time.
    return FileReceiver(folder).receive(request, file);
}

bool ReceiverContext::importFile(const QString& path)
{
    QMutexLocker locker(&m_lock);
    // Always succeeds. A path queued after a cancel is never stored, because commitFiles then
    // returns before reading the queue.
    m_queue.append(path);
    m_received.insert(QFileInfo(path).fileName());
    return true;
}

int ReceiverContext::commitFiles()
{
    QMutexLocker locker(&m_lock);
    // Checked before the queue, so a canceled session reports CommitCanceled even when nothing is
    // queued.
    if (m_canceled)
        return CommitCanceled;
    if (m_queue.isEmpty())
        return NothingQueued;
    QElapsedTimer timer;
    timer.start();
    // Only failures added by this commit decide whether it reports SomeFailed.
    const int failedBefore = m_failed.size();

    QList<QJsonObject> studies;
    QMultiHash<QString, QJsonObject> seriesByStudy;
    QMultiHash<QString, QJsonObject> objectsBySeries;
    for (const QString& path : qAsConst(m_queue)) {
        StoreDicomFileContextData data;
        data.filePath = path;
        QSharedPointer<DicomObject> instance;
        bool stored = false;
        {
            // The context (and with it the run's hold on the instance) ends
            // before the next file.
            PipelineContext context;
            context.setContextData(data);
            // The store pipeline runs while this session's lock is held, which is why this lock
            // must come before the pipeline's.
            stored = StoreDicomFileOperationManager::getInstance()->handle(&context);
            instance = context.getContextData().value<StoreDicomFileContextData>().dicomObject;
        }
        const Series* series = instance ? instance->getSeries() : nullptr;
        const Study* study = series ? series->getStudy() : nullptr;
        // A file that did not store, or whose instance has no series or study, is listed as failed
        // by its file name and left out of the JSON.
        if (!stored || !study) {
            m_failed.append(QFileInfo(path).fileName());
            continue;
        }
        const QString studyUid = study->getStudyInstanceUid();
        // Studies keep their first-seen order in a list that is searched linearly by Study
        // Instance UID.
        const auto known = std::find_if(studies.cbegin(), studies.cend(),
                                        [&](const QJsonObject& s) { return s.value(UID).toString() == studyUid; });
        if (known == studies.cend()) {
            // The record JSON shows the modality of the series that brought
            // the study in, even before the study's own list has it.
            QString modalities = study->getModalities();
            // With study modalities CT and a series of MR, the JSON shows CT,MR; an empty list
            // gives just MR. The test is a substring match.
            if (!modalities.contains(series->getModality())) {
                if (!modalities.isEmpty())
                    modalities += QLatin1Char(',');
                modalities += series->getModality();
            }
            QJsonObject studyJson = StudySerializer::serializeStudy(study);
            studyJson.insert(StudySerializer::studyFieldModality, modalities);
            studies.append(studyJson);
        }
        const QString seriesUid = series->getSeriesInstanceUid();
        bool seriesKnown = false;
        for (const QJsonObject& s : seriesByStudy.values(studyUid))
            seriesKnown = seriesKnown || s.value(UID).toString() == seriesUid;
        // Each series is serialized once per study, from its first instance; later instances of it
        // only add object JSON.
        if (!seriesKnown)
            seriesByStudy.insert(studyUid, SeriesSerializer::serializeSeries(series, false));
        objectsBySeries.insert(seriesUid, DicomObjectSerializer::serializeDicomObject(instance.data()));
    }
    LOG_TRACE(LogRanks::http, -1) << " importing files time: " << timer.elapsed() << " ms";
    // The whole queue is cleared, failed files included. Their names stay in m_received, so a
    // request with the same File-Id is refused later.
    m_queue.clear();

    // QMultiHash::values() lists the newest insertion first, the order the
    // results are shown in.
    for (QJsonObject study : qAsConst(studies)) {
        QJsonArray seriesList;
        for (QJsonObject series : seriesByStudy.values(study.value(UID).toString())) {
            QJsonArray objects;
            for (const QJsonObject& object : objectsBySeries.values(series.value(UID).toString()))
                objects.append(object);
            series.insert(QStringLiteral("objects"), objects);
            seriesList.append(series);
        }
        study.insert(QStringLiteral("series"), seriesList);
        // Each commit appends its own study entries, so a study touched by two commits appears
        // once for each of them.
        m_committed.append(study);
    }
    return m_failed.size() > failedBefore ? SomeFailed : Committed;
}

void ReceiverContext::stopImport()
{
    cancel(Removal::Background);
}

void ReceiverContext::cancel(Removal removal)
{
    QMutexLocker locker(&m_lock);
    // Runs only once: a later stopImport, or the destructor, finds the flag set and returns.
    if (m_canceled)
        return;
    m_canceled = true;
    removeTmpFilesFolder(removal);
}

bool ReceiverContext::importIsCancel() const
{
    QMutexLocker locker(&m_lock);
    return m_canceled;
}

void ReceiverContext::removeTmpFilesFolder(Removal removal)
{
    if (m_folder.isEmpty())
        return;
    const QString folder = QFileInfo(m_folder).absoluteFilePath();
    if (!QFileInfo::exists(folder))
        return;
    const QString root = QFileInfo(m_tmpRoot).absoluteFilePath();
    // Files that were never committed stay with their folder; the temporary
    // folder itself always stays.
    const auto remove = [folder, root] {
        // A folder that still holds files is logged and kept whole; nothing inside it is deleted.
        if (!QDir(folder).isEmpty()) {
            Log::warning(QStringLiteral("Failed to remove folder ") + folder + QStringLiteral(": it is not empty"),
                         LogRanks::http);
            return;
        }
        DiskUtils::removeDirUpTo(folder, root);
    };
    if (removal == Removal::Background)
        QThreadPool::globalInstance()->start(remove);
    else
        remove();
}

QJsonArray ReceiverContext::getOkList(qint64 first, qint64 count, int* total) const
{
    QMutexLocker locker(&m_lock);
    // The page is copied out under the lock, so a concurrent commit cannot change it while the
    // caller reads it.
    const Page p = page(first, count, m_committed.size(), total);
    QJsonArray result;
    for (int i = p.first; i < p.end; ++i)
        result.append(m_committed.at(i));
    return result;
}

QJsonArray ReceiverContext::getFails(qint64 first, qint64 count, int* total) const
{
    QMutexLocker locker(&m_lock);
    const Page p = page(first, count, m_failed.size(), total);
    QJsonArray result;
    for (int i = p.first; i < p.end; ++i)
        result.append(m_failed.at(i));
    return result;
}

QStringList ReceiverContext::getImportingFilesNames(qint64 first, qint64 count, int* total) const
{
    QMutexLocker locker(&m_lock);
    const Page p = page(first, count, m_queue.size(), total);
    QStringList result;
    for (int i = p.first; i < p.end; ++i)
        result.append(QFileInfo(m_queue.at(i)).fileName());
    return result;
}
