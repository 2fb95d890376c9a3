#pragma once

#include "database/archive/DcmImageInfo.h"
#include "database/archive/DicomValuesHolder.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class Series;
class DicomStorageDevice;
class Frame; // the rendering code's decoded frame

// One row of DICOM_OBJECTS: one stored file. Owns its parent series (which
// owns its study) and its storage device record; destroying an instance record
// frees all of them.
class DicomObject
{
public:
    DicomObject() = default;
    ~DicomObject();
    DicomObject(const DicomObject&) = delete;
    DicomObject& operator=(const DicomObject&) = delete;

    // A new instance from the instance-group keys; takes ownership of `series`.
    static DicomObject* createFromDicomValues(const DicomValuesHolder& values, Series* series);

    // Absolute path of the stored file:
    // storage root/YYYY/MM/DD/<P>/<Patient ID>/<Study UID>/<Modality>.<SOP UID>
    // (ArchivePath::instanceFileName: values that cleaning would change get
    // a digest, so that no two instances share a file).
    // Empty (with an ERROR line) when the storage device, the series or the
    // study is missing, or when the result would leave the storage root.
    QString getFullPath() const;

    Series* getSeries() const { return m_series; }
    // Takes ownership; a previous, different series is deleted.
    void setSeries(Series* series);
    Series* takeSeries();
    DicomStorageDevice* getStorageDevice() const { return m_storageDevice; }
    // Takes ownership; a previous, different device is deleted.
    void setStorageDevice(DicomStorageDevice* device);
    DicomStorageDevice* takeStorageDevice();

    const QString& getSopInstanceUid() const { return m_sopInstanceUid; }
    void setSopInstanceUid(const QString& value) { m_sopInstanceUid = value; }
    const QString& getSopClassUid() const { return m_sopClassUid; }
    void setSopClassUid(const QString& value) { m_sopClassUid = value; }
    const QString& getTransferSyntaxUid() const { return m_transferSyntaxUid; }
    void setTransferSyntaxUid(const QString& value) { m_transferSyntaxUid = value; }
    const QString& getContentDate() const { return m_contentDate; }
    void setContentDate(const QString& value) { m_contentDate = value; }
    const QString& getContentTime() const { return m_contentTime; }
    void setContentTime(const QString& value) { m_contentTime = value; }
    const QString& getInstanceNumber() const { return m_instanceNumber; }
    void setInstanceNumber(const QString& value) { m_instanceNumber = value; }

    QVector<QSharedPointer<Frame>>& frames() { return m_frames; }
    const QVector<QSharedPointer<Frame>>& frames() const { return m_frames; }
    DcmImageInfo& imageInfo() { return m_imageInfo; }
    const DcmImageInfo& imageInfo() const { return m_imageInfo; }
    QByteArray& pixelData() { return m_pixelData; }
    bool isImageInfoLoaded() const { return m_imageInfoLoaded; }
    void setImageInfoLoaded(bool loaded) { m_imageInfoLoaded = loaded; }

    int getDatabaseId() const { return m_databaseId; }
    void setDatabaseId(int id) { m_databaseId = id; }
    int getRows() const { return m_rows; }
    void setRows(int value) { m_rows = value; }
    int getColumns() const { return m_columns; }
    void setColumns(int value) { m_columns = value; }
    int getBitsAllocated() const { return m_bitsAllocated; }
    void setBitsAllocated(int value) { m_bitsAllocated = value; }
    int getNumberOfFrames() const { return m_numberOfFrames; }
    void setNumberOfFrames(int value) { m_numberOfFrames = value; }

private:
    Series* m_series = nullptr;
    QString m_sopInstanceUid;
    QString m_sopClassUid;
    QString m_transferSyntaxUid;
    QString m_contentDate;
    QString m_contentTime;
    QString m_instanceNumber = QStringLiteral("0");
    DicomStorageDevice* m_storageDevice = nullptr;
    QVector<QSharedPointer<Frame>> m_frames;
    DcmImageInfo m_imageInfo;
    QByteArray m_pixelData;
    bool m_imageInfoLoaded = false;
    int m_databaseId = -1;
    int m_rows = 0;
    int m_columns = 0;
    int m_bitsAllocated = 0;
    int m_numberOfFrames = 0;
};
