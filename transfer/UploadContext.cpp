/*
 * Runs one upload session. startProcess checks a JSON request, looks up the stored objects and
 * starts an upload thread that is handed this context. Status requests read the state and the
 * processed uids under m_lock. atomicStartProcess moves the state from Ready to Uploading, and
 * every later refusal sets it back to Ready so the session can be started again. The destructor
 * interrupts and joins the thread before the context goes.
 */
#include "transfer/UploadContext.h"

#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/ArchiveSerializers.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/Series.h"
#include "transfer/DicomUploadThread.h"
#include "transfer/RawUploadThread.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QUrl>

UploadContext::UploadContext() = default;

UploadContext::~UploadContext()
{
    // Interrupting and then waiting keeps the thread, which was handed this context, from
    // outliving it.
    if (m_uploadThread) {
        m_uploadThread->requestInterruption();
        m_uploadThread->wait();
        m_uploadThread.reset();
    }
}

bool UploadContext::atomicStartProcess()
{
    // The state is checked and set under one lock, so of two concurrent starts only one sees
    // Ready; the processed list is emptied for the new run.
    QMutexLocker locker(&m_lock);
    if (m_state != Ready)
        return false;
    m_state = Uploading;
    m_processedObjects.clear();
    return true;
}

bool UploadContext::startProcess(const QByteArray& body, QString& error, int& objectsCount)
{
    if (!atomicStartProcess()) {
        error = QStringLiteral("Invalid context state\n");
        return false;
    }
    const auto refuse = [&](const QString& text) {
        error = text;
        setState(Ready);
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("Json parsing error: %1\n").arg(parseError.errorString()));
    if (!document.isObject())
        return refuse(QStringLiteral("Json object expected\n"));
    const QJsonObject request = document.object();
    if (!request.value(QStringLiteral("destination")).isObject())
        return refuse(QStringLiteral("Json object expected\n"));
    const QJsonObject destination = request.value(QStringLiteral("destination")).toObject();
    // TolerantMode accepts loosely written URLs; an empty or still invalid one is refused, with
    // its text in the error.
    const QUrl url(destination.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    if (!url.isValid() || url.isEmpty())
        return refuse(QStringLiteral("Invalid node URL: %1\n").arg(url.toString()));

    // Both kinds send the destination's headers: a peer of this kind takes
    // files only with a login cookie.
    const QJsonObject headers = destination.value(QStringLiteral("headers")).toObject();
    // Every header is checked with the raw thread's validator whatever the data type, and the
    // first bad one refuses the whole request.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (!RawUploadThread::isValidHeader(it.key(), it.value()))
            return refuse(QStringLiteral("Invalid header: %1\n").arg(it.key()));
    }

    if (m_dataType == Raw) {
        const QString seriesUid = request.value(QStringLiteral("seriesUid")).toString();
        Series* found = nullptr;
        DAOFacade::getDicomSeries(seriesUid, found);
        // Takes ownership of the found series, so it is freed on every way out of this branch.
        const std::unique_ptr<Series> series(found);
        if (!series)
            return refuse(QStringLiteral("Series not found\n"));
        DicomValuesHolder keys;
        keys.setValue(KeysDicom::SeriesInstanceUID, seriesUid);
        QVector<DicomObject*> objects;
        DAOFacade::findDicomObjects(keys, objects);
        if (objects.isEmpty())
            return refuse(QStringLiteral("Failed to find dicom objects\n"));
        objectsCount = objects.size();
        // The thread gets the serialized series and the found objects; objectsCount tells the
        // caller how many objects were found.
        m_uploadThread.reset(new RawUploadThread(this, url, headers,
                                                 SeriesSerializer::serializeSeries(series.get(), false),
                                                 std::move(objects)));
        m_uploadThread->start(QThread::InheritPriority);
        return true;
    }
    const QString studyUid = request.value(QStringLiteral("studyUid")).toString();
    const QString seriesUid = request.value(QStringLiteral("seriesUid")).toString();
    DicomValuesHolder keys;
    // studyUid wins when both uids are given; seriesUid is used only when studyUid is empty.
    if (!studyUid.isEmpty())
        keys.setValue(KeysDicom::StudyInstanceUID, studyUid);
    else if (!seriesUid.isEmpty())
        keys.setValue(KeysDicom::SeriesInstanceUID, seriesUid);
    else
        return refuse(QStringLiteral("Fields studyUid or seriesUid are absent\n"));
    QVector<DicomObject*> objects;
    if (!DAOFacade::findDicomObjects(keys, objects)) {
        // Objects found before a failed lookup are freed here, because no thread takes them.
        qDeleteAll(objects);
        return refuse(QStringLiteral("Failed to find dicom objects\n"));
    }
    objectsCount = objects.size();
    m_uploadThread.reset(new DicomUploadThread(this, url, headers, std::move(objects)));
    m_uploadThread->start(QThread::InheritPriority);
    return true;
}

QJsonObject UploadContext::getStatusJson(const QString& lastImage) const
{
    // Indexed by State, so these names must keep the order of the enum's values 0 to 4.
    static const QString states[] = {QStringLiteral("ready"), QStringLiteral("uploading"), QStringLiteral("finished"),
                                     QStringLiteral("canceled"), QStringLiteral("failed")};
    QMutexLocker locker(&m_lock);
    QJsonObject status{{QStringLiteral("state"), states[m_state]},
                       {QStringLiteral("objectsProcessed"), m_processedObjects.size()}};
    // Without lastImage, objectUids is only the last processed uid, or an empty string before any;
    // with it, objectUids is the full list of uid objects.
    if (lastImage.isEmpty())
        status.insert(QStringLiteral("objectUids"), m_processedObjects.isEmpty() ? QString() : m_processedObjects.last());
    else
        status.insert(QStringLiteral("objectUids"), getProcessedImages());
    return status;
}

QJsonArray UploadContext::getProcessedImages() const
{
    QJsonArray images;
    for (const QString& uid : m_processedObjects)
        images.append(QJsonObject{{QStringLiteral("frame"), 0}, {QStringLiteral("uid"), uid}});
    return images;
}

void UploadContext::addProcessedImage(const QString& sopInstanceUid)
{
    // Locked because getStatusJson reads the same list under the same lock.
    QMutexLocker locker(&m_lock);
    m_processedObjects.append(sopInstanceUid);
}

void UploadContext::setState(State state)
{
    QMutexLocker locker(&m_lock);
    m_state = state;
}
