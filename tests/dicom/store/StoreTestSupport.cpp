/*
 * Support code for the store tests. writeDicomFile turns a TestInstance into a small 8-bit
 * secondary capture file, and readAll and the SQL helpers inspect what the store left on disk and
 * in the database. EventRecorder subscribes to the process-wide EventSource in its constructor and
 * unsubscribes in its destructor. Its connection is direct, so the slot runs on whichever thread
 * emits, and every field the slot fills is guarded by one mutex that the getters also take.
 */
#include "StoreTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QSqlQuery>

bool writeDicomFile(const QString& path, const TestInstance& instance)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    // Empty strings are skipped rather than stored as empty elements, and every value is converted
    // to Latin-1 bytes first.
    auto put = [dataset](const DcmTagKey& tag, const QString& value) {
        if (!value.isEmpty())
            dataset->putAndInsertString(tag, value.toLatin1().constData());
    };
    put(DCM_SOPClassUID, QString::fromLatin1(UID_SecondaryCaptureImageStorage));
    put(DCM_SOPInstanceUID, instance.sopUid);
    put(DCM_StudyDate, QStringLiteral("20240131"));
    put(DCM_Modality, QStringLiteral("OT"));
    put(DCM_PatientName, QStringLiteral("DOE^JOHN"));
    put(DCM_PatientID, instance.patientId);
    put(DCM_StudyInstanceUID, instance.studyUid);
    put(DCM_SeriesInstanceUID, instance.seriesUid);
    put(DCM_InstanceNumber, QStringLiteral("1"));
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    put(DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2"));
    dataset->putAndInsertUint16(DCM_Rows, 8);
    // Rows is fixed at 8, so the column count comes from the byte count: the default 64 pixel
    // bytes give an 8 by 8 image.
    dataset->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(instance.pixels.size() / 8));
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(instance.pixels.constData()),
                                    static_cast<unsigned long>(instance.pixels.size()));
    // The toolkit's condition is reduced to the bool the tests assert on.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int countRows(const QString& sql)
{
    SqlConnection connection;
    QSqlQuery query = connection.query();
    // -1 marks a failed statement or a result with no row, so it never reads as a real count of
    // zero.
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool runSql(const QString& sql)
{
    SqlConnection connection;
    QSqlQuery query = connection.query();
    return query.exec(sql);
}

EventRecorder::EventRecorder()
{
    m_connection = QObject::connect(
        EventSource::getInstance(), &EventSource::sendEvent, EventSource::getInstance(),
        [this](const Event& event) {
            bool committed = false;
            if (event.getType() == NewStudyReceivedEventType) {
                const QString uid = event.record()->context.value(QStringLiteral("uid")).toString();
                // The count runs before the mutex is taken. committed is true only when exactly
                // one study row carries the event's "uid" value; for example, 0 rows gives false.
                committed = countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = '%1'")
                                          .arg(uid))
                            == 1;
            }
            QMutexLocker locker(&m_mutex);
            m_types << event.getType();
            // m_studyCommitted grows only for new-study events, so its k-th entry belongs to the
            // k-th new-study entry in m_types.
            if (event.getType() == NewStudyReceivedEventType)
                m_studyCommitted << committed;
            // Only the latest failure's file name is kept, and each one overwrites the last.
            if (event.getType() == SaveFileFailedEventType)
                m_lastFailedFileName = event.record()->context.value(QStringLiteral("fileName")).toString();
        },
        Qt::DirectConnection);
}

EventRecorder::~EventRecorder()
{
    // Disconnecting here keeps events emitted after destruction from reaching a lambda that
    // captured this.
    QObject::disconnect(m_connection);
}

// Each getter returns a copy taken under the lock, so the test thread never reads a list while the
// slot appends to it.
QList<EventType> EventRecorder::types() const
{
    QMutexLocker locker(&m_mutex);
    return m_types;
}

int EventRecorder::count(EventType type) const
{
    QMutexLocker locker(&m_mutex);
    return m_types.count(type);
}

QList<bool> EventRecorder::studyCommittedAtEvent() const
{
    QMutexLocker locker(&m_mutex);
    return m_studyCommitted;
}

QString EventRecorder::lastFailedFileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastFailedFileName;
}
