/*
 * Builds Series records from received DICOM values or by deep copy, and formats the series date
 * and time. A Series owns its Study: the destructor deletes it, setStudy deletes the one it
 * replaces, and takeStudy hands it out without deleting it. A Study pointer must therefore end up
 * owned by only one series, or be taken back before the series is destroyed.
 */
#include "database/archive/Series.h"

#include "database/archive/Study.h"

#include <QDateTime>

namespace {
// A missing key gives an empty string, because the default passed is an empty QString.
QString text(const DicomValuesHolder& values, KeysDicom key)
{
    return values.getParameter(key, QString()).toString();
}
} // namespace

Series::~Series()
{
    delete m_study;
}

// Takes ownership of `study`. The database ID, the counts and the SOP class and transfer syntax
// lists stay at their defaults.
Series* Series::createFromDicomValues(const DicomValuesHolder& values, Study* study)
{
    auto* series = new Series;
    series->m_study = study;
    series->m_seriesInstanceUid = text(values, SeriesInstanceUID);
    series->m_seriesDescription = text(values, SeriesDescription);
    series->m_seriesDate = text(values, SeriesDate);
    series->m_seriesTime = text(values, SeriesTime);
    series->m_seriesNumber = text(values, SeriesNumber);
    series->m_modality = text(values, Modality);
    series->m_ppsStartDate = text(values, PerformedProcedureStepStartDate);
    series->m_ppsStartTime = text(values, PerformedProcedureStepStartTime);
    series->m_scheduledProcedureStepId = text(values, ScheduledProcedureStepID);
    // The column holds at most 16 characters whatever the cut setting says.
    series->m_requestedProcedureId = text(values, RequestedProcedureID).left(16);
    series->m_bodyPart = text(values, BodyPartExamined);
    return series;
}

Series* Series::copy() const
{
    auto* series = new Series;
    series->m_databaseId = m_databaseId;
    series->m_instanceCount = m_instanceCount;
    series->m_frameCount = m_frameCount;
    // The study is copied into a new object so that the copy and the original each delete only
    // their own.
    series->m_study = m_study ? new Study(*m_study) : nullptr;
    series->m_seriesInstanceUid = m_seriesInstanceUid;
    series->m_seriesDescription = m_seriesDescription;
    series->m_seriesDate = m_seriesDate;
    series->m_seriesTime = m_seriesTime;
    series->m_seriesNumber = m_seriesNumber;
    series->m_modality = m_modality;
    series->m_sopClassUids = m_sopClassUids;
    series->m_transferSyntaxUids = m_transferSyntaxUids;
    series->m_ppsStartDate = m_ppsStartDate;
    series->m_ppsStartTime = m_ppsStartTime;
    series->m_scheduledProcedureStepId = m_scheduledProcedureStepId;
    series->m_requestedProcedureId = m_requestedProcedureId;
    series->m_bodyPart = m_bodyPart;
    series->m_uploadStatus = m_uploadStatus;
    series->m_compressionStatus = m_compressionStatus;
    return series;
}

void Series::setStudy(Study* study)
{
    // Passing the study already held keeps it instead of deleting it and then holding a dangling
    // pointer.
    if (study != m_study)
        delete m_study;
    m_study = study;
}

Study* Series::takeStudy()
{
    Study* study = m_study;
    m_study = nullptr;
    return study;
}

QString Series::getDateTime() const
{
    // A series date not in yyyyMMdd form gives an empty string.
    const QDate date = QDate::fromString(m_seriesDate, QStringLiteral("yyyyMMdd"));
    if (!date.isValid())
        return QString();
    // A longer fraction is cut to milliseconds.
    const QString time = m_seriesTime.left(10);
    // For example, "143015.123456" is cut to "143015.123" and formatted as "14:30:15.123". A time
    // that does not parse, including an empty one, becomes midnight.
    QTime parsed = time.contains(QLatin1Char('.')) ? QTime::fromString(time, QStringLiteral("HHmmss.z"))
                                                    : QTime::fromString(time, QStringLiteral("HHmmss"));
    if (!parsed.isValid())
        parsed = QTime(0, 0);
    return QDateTime(date, parsed).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
