/*
 * An instance record owns its series and its storage device record. The destructor deletes both,
 * and the setters delete a replaced, different pointer. The take functions hand a pointer back to
 * the caller and clear it, so it is no longer freed here. createFromDicomValues fills the record
 * from parsed keys. getFullPath joins the device root, the study's path and a file name from the
 * series modality and SOP Instance UID. It gives an empty string when a piece is missing or when
 * the joined path would fall outside the root.
 */
#include "database/archive/DicomObject.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/archive/ArchivePath.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

DicomObject::~DicomObject()
{
    // A pointer released by takeSeries or takeStorageDevice is null by now, so that object is not
    // deleted here.
    delete m_storageDevice;
    delete m_series;
}

DicomObject* DicomObject::createFromDicomValues(const DicomValuesHolder& values, Series* series)
{
    // A missing key leaves its string empty, the instance number "0" and each number 0. The
    // storage device stays null, so getFullPath returns empty until setStorageDevice is called.
    auto* object = new DicomObject;
    object->m_series = series;
    object->m_sopInstanceUid = values.getParameter(SOPInstanceUID, QString()).toString();
    object->m_sopClassUid = values.getParameter(SOPClassUID, QString()).toString();
    object->m_transferSyntaxUid = values.getParameter(TransferSyntaxUID, QString()).toString();
    object->m_contentDate = values.getParameter(ContentDate, QString()).toString();
    object->m_contentTime = values.getParameter(ContentTime, QString()).toString();
    object->m_instanceNumber = values.getParameter(InstanceNumber, QStringLiteral("0")).toString();
    object->m_rows = values.getParameter(Rows, 0).toInt();
    object->m_columns = values.getParameter(Columns, 0).toInt();
    object->m_bitsAllocated = values.getParameter(BitsAllocated, 0).toInt();
    object->m_numberOfFrames = values.getParameter(NumberOfFrames, 0).toInt();
    return object;
}

QString DicomObject::getFullPath() const
{
    if (!m_storageDevice || m_storageDevice->getStoragePath().isEmpty()) {
        Log::error(QStringLiteral("DicomObject: cannot get storage device path"), LogRanks::root, -1);
        return QString();
    }
    if (!m_series || !m_series->getStudy()) {
        Log::error(QStringLiteral("DicomObject: cannot build a path without series and study"), LogRanks::root, -1);
        return QString();
    }
    const QString fileName = ArchivePath::instanceFileName(m_series->getModality(), m_sopInstanceUid);
    // Only the study path and the file name are cleaned of invalid characters; the storage root is
    // joined as it stands.
    const QString relative = DiskUtils::replaceInvalidCharacters(
        QStringLiteral("%1/%2").arg(m_series->getStudy()->getPath(), fileName));
    const QString root = m_storageDevice->getStoragePath();
    const QString full = root + QLatin1Char('/') + relative;
    // The check runs on the finished, cleaned path. Whatever the study path or UID held, a result
    // outside the root gives the empty string.
    if (!DiskUtils::isPathUnder(full, root)) {
        Log::error(QStringLiteral("DicomObject: the path of ") + m_sopInstanceUid
                       + QStringLiteral(" would leave its storage root ") + root,
                   LogRanks::root, -1);
        return QString();
    }
    return full;
}

void DicomObject::setSeries(Series* series)
{
    // Comparing the pointers first means setSeries(getSeries()) does not delete the series it is
    // keeping.
    if (series != m_series)
        delete m_series;
    m_series = series;
}

Series* DicomObject::takeSeries()
{
    Series* series = m_series;
    // After this the caller owns the series, and the destructor will not delete it.
    m_series = nullptr;
    return series;
}

void DicomObject::setStorageDevice(DicomStorageDevice* device)
{
    // The same guard as setSeries: passing the current device again keeps it alive.
    if (device != m_storageDevice)
        delete m_storageDevice;
    m_storageDevice = device;
}

DicomStorageDevice* DicomObject::takeStorageDevice()
{
    DicomStorageDevice* device = m_storageDevice;
    m_storageDevice = nullptr;
    return device;
}
