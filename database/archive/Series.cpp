#include "database/archive/Series.h"

#include "database/archive/Study.h"

namespace {
QString text(const DicomValuesHolder& values, KeysDicom key)
{
    return values.getParameter(key, QString()).toString();
}
} // namespace

Series::~Series()
{
    delete m_study;
}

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

void Series::setStudy(Study* study)
{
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
