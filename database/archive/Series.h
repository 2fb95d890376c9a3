#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QString>
#include <QStringList>

class Study;

// One row of DICOM_SERIES with its row of SERIES_STATUSES. Owns its parent
// study record (which may be null): a series record is never shared, so every
// reader gives each series a study of its own.
class Series
{
public:
    Series() = default;
    ~Series();
    Series(const Series&) = delete;
    Series& operator=(const Series&) = delete;

    // A new series from the series-group keys; takes ownership of `study`.
    static Series* createFromDicomValues(const DicomValuesHolder& values, Study* study);
    // A record of its own with the same values and a copy of the study.
    Series* copy() const;

    int getDatabaseId() const { return m_databaseId; }
    void setDatabaseId(int id) { m_databaseId = id; }
    int getInstanceCount() const { return m_instanceCount; }
    void setInstanceCount(int count) { m_instanceCount = count; }
    int getFrameCount() const { return m_frameCount; }
    void setFrameCount(int count) { m_frameCount = count; }
    Study* getStudy() const { return m_study; }
    // Takes ownership; a previous, different study is deleted.
    void setStudy(Study* study);
    // Gives up ownership of the study without deleting it.
    Study* takeStudy();
    const QString& getSeriesInstanceUid() const { return m_seriesInstanceUid; }
    void setSeriesInstanceUid(const QString& value) { m_seriesInstanceUid = value; }
    const QString& getSeriesDescription() const { return m_seriesDescription; }
    void setSeriesDescription(const QString& value) { m_seriesDescription = value; }
    const QString& getSeriesDate() const { return m_seriesDate; }
    void setSeriesDate(const QString& value) { m_seriesDate = value; }
    const QString& getSeriesTime() const { return m_seriesTime; }
    void setSeriesTime(const QString& value) { m_seriesTime = value; }
    const QString& getSeriesNumber() const { return m_seriesNumber; }
    void setSeriesNumber(const QString& value) { m_seriesNumber = value; }
    const QString& getModality() const { return m_modality; }
    void setModality(const QString& value) { m_modality = value; }
    const QStringList& getSopClassUids() const { return m_sopClassUids; }
    void setSopClassUids(const QStringList& value) { m_sopClassUids = value; }
    const QStringList& getTransferSyntaxUids() const { return m_transferSyntaxUids; }
    void setTransferSyntaxUids(const QStringList& value) { m_transferSyntaxUids = value; }
    const QString& getPpsStartDate() const { return m_ppsStartDate; }
    void setPpsStartDate(const QString& value) { m_ppsStartDate = value; }
    const QString& getPpsStartTime() const { return m_ppsStartTime; }
    void setPpsStartTime(const QString& value) { m_ppsStartTime = value; }
    const QString& getScheduledProcedureStepId() const { return m_scheduledProcedureStepId; }
    void setScheduledProcedureStepId(const QString& value) { m_scheduledProcedureStepId = value; }
    const QString& getRequestedProcedureId() const { return m_requestedProcedureId; }
    void setRequestedProcedureId(const QString& value) { m_requestedProcedureId = value; }
    const QString& getBodyPart() const { return m_bodyPart; }
    void setBodyPart(const QString& value) { m_bodyPart = value; }
    quint8 getUploadStatus() const { return m_uploadStatus; }
    void setUploadStatus(quint8 status) { m_uploadStatus = status; }
    quint8 getCompressionStatus() const { return m_compressionStatus; }
    // Date and time as one "yyyy-MM-dd HH:mm:ss.zzz" text: empty when the
    // date does not read, midnight when only the time does not.
    QString getDateTime() const;
    void setCompressionStatus(quint8 status) { m_compressionStatus = status; }

private:
    int m_databaseId = -1;
    int m_instanceCount = 0;
    int m_frameCount = 0;
    Study* m_study = nullptr;
    QString m_seriesInstanceUid;
    QString m_seriesDescription;
    QString m_seriesDate;
    QString m_seriesTime;
    QString m_seriesNumber;
    QString m_modality;
    QStringList m_sopClassUids;
    QStringList m_transferSyntaxUids;
    QString m_ppsStartDate;
    QString m_ppsStartTime;
    QString m_scheduledProcedureStepId;
    QString m_requestedProcedureId;
    QString m_bodyPart;
    quint8 m_uploadStatus = 0;
    quint8 m_compressionStatus = 0;
};
